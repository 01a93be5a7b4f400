#pragma once
// The offload check: which of this PC's downloaded copies in a workspace (or project) the PCs
// that shared them still hold. It asks through an `Ask` document, waits up to 90 s for their
// `Answer` documents, removes both and keeps the confirmed copies in the pending-offload slot.
// It reads no file's contents and deletes nothing.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "app/storage/pending_offload.hpp"
#include "base/error.hpp"
#include "base/timers.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::storage {

struct OffloadCheckArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the shares that belong to no project
  std::optional<std::vector<std::pair<std::string, std::string>>>
      files;  // none: all; [docId, path]
};
constexpr auto json_record(const OffloadCheckArgs*) {
  using A = OffloadCheckArgs;
  return json::record<A>("OffloadCheckArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("files", &A::files));
}

struct OffloadCheckReply {
  std::string nonce;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t confirmed_files = 0;
  std::uint64_t confirmed_bytes = 0;
  std::vector<std::string> kept;         // paths not confirmed, in candidate order
  std::vector<std::string> answered_by;  // device names, by device id text
  bool operator==(const OffloadCheckReply&) const = default;
};
constexpr auto json_record(const OffloadCheckReply*) {
  using R = OffloadCheckReply;
  return json::record<R>("OffloadCheckReply", json::field("nonce", &R::nonce),
                         json::field("files", &R::files), json::field("bytes", &R::bytes),
                         json::field("confirmedFiles", &R::confirmed_files),
                         json::field("confirmedBytes", &R::confirmed_bytes),
                         json::field("kept", &R::kept), json::field("answeredBy", &R::answered_by));
}

// How long the check waits for answers, and how often it looks.
inline constexpr std::chrono::seconds k_answer_wait{90};
inline constexpr std::chrono::seconds k_answer_poll{3};

inline constexpr const char* k_nothing_downloaded = "Nothing of this is downloaded on this PC.";

// What the check waits and lists with: `timers` give the waits and the monotonic time (the
// slot's finish instant); `list` asks the service for a workspace's documents each time.
using DocLister = std::function<base::Result<std::vector<server::Doc>>(const server::ApiClient&,
                                                                       server::WorkspaceId)>;
struct OffloadWaits {
  base::Timers& timers;
  DocLister list;
};

// The check; `slot` receives the confirmed copies. Fails with one sentence for the user; a
// failure leaves the slot as it was and, once the ask was written, removes it again.
boost::asio::awaitable<base::Result<OffloadCheckReply>> ask_to_offload(core::App& app,
                                                                       core::AppState& state,
                                                                       OffloadCheckArgs args,
                                                                       OffloadWaits waits,
                                                                       PendingOffloadSlot& slot);

// Which of `paths` in the download folder `dest` of the share document are this PC's own shared
// files and did not come through that download: never offered, never deleted. A database error
// counts as nothing received.
boost::asio::awaitable<std::set<std::string>> own_unreceived_paths(
    core::App& app, core::AppState& state, std::int64_t workspace, std::string doc_id,
    std::string dest, std::vector<std::string> paths);

}  // namespace montaro::storage
