/*
 * Turns blocking document and workspace requests into awaitables. Each function takes its client
 * and strings by value, so they live in its coroutine frame, and awaits a lambda that refers to
 * them on the runtime's blocking pool. The frame stays suspended until the answer is back, which
 * keeps those references valid. The document read sorts its outcomes into four kinds, and the
 * transcript fetch builds on it by decoding the body.
 */
#include "app/transcripts/share_calls.hpp"

#include <variant>

#include "app/core/app.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "app/transcripts/transcript_sharing.hpp"

namespace montaro::transcripts {

namespace asio = boost::asio;

asio::awaitable<SharedDocAnswer> get_shared_doc(core::App& app, server::ApiClient client,
                                                server::WorkspaceId workspace, std::string id) {
  auto work = [&client, workspace, &id] {
    auto reply = documents::get_workspace_doc(client, workspace, id);
    // Kept apart from absent, so a caller can tell a request that failed from a reply without a
    // readable document.
    if (!reply) return SharedDocAnswer{SharedDocAnswer::Kind::failed, {}};
    if (auto* doc = std::get_if<server::Doc>(&*reply)) {
      return SharedDocAnswer{SharedDocAnswer::Kind::document, std::move(doc->body)};
    }
    if (std::holds_alternative<documents::NotOffered>(*reply)) {
      return SharedDocAnswer{SharedDocAnswer::Kind::gone, {}};
    }
    // Whatever else the reply holds ends here, so an alternative added to the variant later would
    // read as absent without a compile error.
    return SharedDocAnswer{SharedDocAnswer::Kind::absent, {}};
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

asio::awaitable<std::optional<Transcript>> fetch_transcript_doc(core::App& app,
                                                                server::ApiClient client,
                                                                server::WorkspaceId workspace,
                                                                std::string id, std::string key) {
  SharedDocAnswer answer =
      co_await get_shared_doc(app, std::move(client), workspace, std::move(id));
  // Absent, gone and failed all become none here, as does a body that doesn't decode for the key.
  // A caller that must tell them apart needs get_shared_doc.
  if (answer.kind != SharedDocAnswer::Kind::document) co_return std::nullopt;
  co_return decode_transcript_doc(answer.body, key);
}

asio::awaitable<base::Result<std::vector<server::HeavyDoc>>> list_shared_transcripts(
    core::App& app, server::ApiClient client, server::WorkspaceId workspace) {
  auto work = [&client, workspace] { return documents::list_transcript_docs(client, workspace); };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

asio::awaitable<base::Status> put_shared_doc(core::App& app, server::ApiClient client,
                                             server::WorkspaceId workspace, std::string id,
                                             std::string body, std::string scope) {
  // The return type is written out because the two returns, a failure and an empty success, give
  // the compiler no common type to deduce.
  auto work = [&]() -> base::Status {
    // The value of a successful put is dropped, so callers learn only whether it went through.
    auto put = documents::put_workspace_doc(client, workspace, id, scope, body);
    if (!put) return base::fail(std::move(put).error());
    return {};
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

asio::awaitable<base::Status> delete_shared_doc(core::App& app, server::ApiClient client,
                                                server::WorkspaceId workspace, std::string id) {
  auto work = [&client, workspace, &id] {
    return documents::delete_workspace_doc(client, workspace, id);
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

asio::awaitable<base::Result<std::vector<server::Workspace>>> my_workspaces(
    core::App& app, server::ApiClient client) {
  auto work = [&client] { return documents::workspaces_with_names(client); };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

asio::awaitable<base::Result<std::vector<server::Member>>> workspace_members(
    core::App& app, server::ApiClient client, server::WorkspaceId workspace) {
  auto work = [&client, workspace] { return server::get_members(client, workspace); };
  co_return co_await runtime::spawn_blocking(app.runtime(), work);
}

bool lacks_endpoint(const base::Error& error) {
  return error.code() == server::RequestError::no_endpoint;
}

}  // namespace montaro::transcripts
