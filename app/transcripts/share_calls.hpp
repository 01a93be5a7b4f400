#pragma once
// The service calls of transcript sharing as awaitables: each runs its blocking request on the
// runtime's blocking pool, so the sharing tasks never hold a task worker across the network.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "app/transcripts/transcript_record.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

// One document as the sharing reads it.
struct SharedDocAnswer {
  enum class Kind {
    document,  // `body` holds the opened text
    absent,    // no such document, or a body this PC can't open
    gone,      // the service offers no workspace documents
    failed,    // any other failure, signed out included
  };
  Kind kind = Kind::failed;
  std::string body;
};

boost::asio::awaitable<SharedDocAnswer> get_shared_doc(core::App& app, server::ApiClient client,
                                                       server::WorkspaceId workspace,
                                                       std::string id);
// The document's record of `key`; none when it is not there or does not decode.
boost::asio::awaitable<std::optional<Transcript>> fetch_transcript_doc(
    core::App& app, server::ApiClient client, server::WorkspaceId workspace, std::string id,
    std::string key);

boost::asio::awaitable<base::Result<std::vector<server::HeavyDoc>>> list_shared_transcripts(
    core::App& app, server::ApiClient client, server::WorkspaceId workspace);
boost::asio::awaitable<base::Status> put_shared_doc(core::App& app, server::ApiClient client,
                                                    server::WorkspaceId workspace, std::string id,
                                                    std::string body, std::string scope);
boost::asio::awaitable<base::Status> delete_shared_doc(core::App& app, server::ApiClient client,
                                                       server::WorkspaceId workspace,
                                                       std::string id);
boost::asio::awaitable<base::Result<std::vector<server::Workspace>>> my_workspaces(
    core::App& app, server::ApiClient client);
boost::asio::awaitable<base::Result<std::vector<server::Member>>> workspace_members(
    core::App& app, server::ApiClient client, server::WorkspaceId workspace);

// The service lacks the list endpoint: an older service that answered 404 without its error body.
bool lacks_endpoint(const base::Error& error);

}  // namespace montaro::transcripts
