#pragma once
// One row of the list of this PC's shares, as the page and the support report show it, made from
// the share's entry in the share table.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/share_table.hpp"
#include "json/records.hpp"

namespace montaro::engine {
class TransferEngine;
}

namespace montaro::core {
constexpr auto json_enum(const ShareStatus*) {
  return json::enumeration<ShareStatus>(json::variant("waiting", ShareStatus::waiting),
                                        json::variant("indexing", ShareStatus::indexing),
                                        json::variant("sharing", ShareStatus::sharing),
                                        json::variant("failed", ShareStatus::failed));
}
}  // namespace montaro::core

namespace montaro::shares {

struct ShareView {
  std::int64_t id = 0;
  std::string folder;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::string> project;
  bool auto_share = false;
  core::ShareStatus status = core::ShareStatus::waiting;
  // The snapshot's figures count only once it was published in this run; 0 and empty before.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> pending;
  std::optional<std::string> ticket;  // made now from the root; none while the engine is stopped
  std::optional<std::uint64_t> published_ago_secs;
  std::uint64_t last_hashed_files = 0;
  std::uint64_t last_reused_files = 0;
  std::uint64_t last_millis = 0;
  bool announced = false;
  std::optional<std::string> error;
  std::optional<std::string> announce_error;
  bool missing = false;  // the folder is not an existing directory right now
};

// Every member is written, in this order; absent ones as null, never left out.
constexpr auto json_record(const ShareView*) {
  return json::record<ShareView>(
      "ShareView", json::field("id", &ShareView::id), json::field("folder", &ShareView::folder),
      json::field("workspaceId", &ShareView::workspace_id),
      json::field("project", &ShareView::project), json::field("auto", &ShareView::auto_share),
      json::field("status", &ShareView::status), json::field("files", &ShareView::files),
      json::field("bytes", &ShareView::bytes), json::field("pending", &ShareView::pending),
      json::field("ticket", &ShareView::ticket),
      json::field("publishedAgoSecs", &ShareView::published_ago_secs),
      json::field("lastHashedFiles", &ShareView::last_hashed_files),
      json::field("lastReusedFiles", &ShareView::last_reused_files),
      json::field("lastMillis", &ShareView::last_millis),
      json::field("announced", &ShareView::announced), json::field("error", &ShareView::error),
      json::field("announceError", &ShareView::announce_error),
      json::field("missing", &ShareView::missing));
}

// `engine` null while the engine is not running; `signed_in` when `session_token` is set. Reads
// the folder's status on disk; never fails.
ShareView share_view_of(std::int64_t share_id, const core::ShareEntry& entry,
                        const engine::TransferEngine* engine, bool signed_in,
                        std::chrono::steady_clock::time_point now);

// One row per entry, by share id ascending; the caller holds the table.
std::vector<ShareView> share_views(const core::ShareTable::Map& table,
                                   const engine::TransferEngine* engine, bool signed_in,
                                   std::chrono::steady_clock::time_point now);

}  // namespace montaro::shares
