#pragma once
// Leftover downloads: downloads of shared folders whose share document or workspace is gone,
// with what they still hold on disk, and removing one: each downloaded file only while its
// content is what was received, then the folders that empties, then the record of the place.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/storage/offload_delete.hpp"
#include "app/storage/offload_now.hpp"
#include "base/error.hpp"
#include "json/records.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::storage {

struct Leftover {
  std::int64_t workspace = 0;
  std::string workspace_name;  // "a workspace you left" when the user is no member any more
  std::string doc_id;
  std::string path;  // the download's folder on this PC
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const Leftover&) const = default;
};
constexpr auto json_record(const Leftover*) {
  return json::record<Leftover>(
      "Leftover", json::field("workspace", &Leftover::workspace),
      json::field("workspaceName", &Leftover::workspace_name),
      json::field("docId", &Leftover::doc_id), json::field("path", &Leftover::path),
      json::field("files", &Leftover::files), json::field("bytes", &Leftover::bytes));
}

struct RemoveLeftoverArgs {
  std::int64_t workspace = 0;
  std::string doc_id;
};
constexpr auto json_record(const RemoveLeftoverArgs*) {
  return json::record<RemoveLeftoverArgs>("RemoveLeftoverArgs",
                                          json::field("workspace", &RemoveLeftoverArgs::workspace),
                                          json::field("docId", &RemoveLeftoverArgs::doc_id));
}

inline constexpr const char* k_left_workspace_name = "a workspace you left";
inline constexpr const char* k_not_a_leftover = "That folder is still shared, or already removed.";

// Relative path ("/"-separated, as announced) -> the SHA-256 its file must have: the received
// rows, then each download's expectation in download order, a later one replacing an earlier.
using PathHashes = std::map<std::string, std::string>;

// The caller holds the database lock. A download's expectation that isn't a JSON object of
// texts is skipped.
base::Result<PathHashes> received_with_hashes(sqlite::Db& db, std::int64_t workspace,
                                              std::string_view doc_id);

// The downloads whose share document is gone from a workspace listing that succeeded, or whose
// workspace is not in the user's workspace list (which must have been read in full): a workspace
// whose documents can't be listed has no leftover. In the order of the places.
boost::asio::awaitable<base::Result<std::vector<Leftover>>> leftover_places(core::App& app,
                                                                            core::AppState& state);

// Refused while Resolve runs; otherwise deletes the leftover's unchanged downloaded files (never
// this PC's own shared files), tidies its folder up to the downloads root and forgets the place.
boost::asio::awaitable<base::Result<OffloadCounts>> remove_leftover(core::App& app,
                                                                    core::AppState& state,
                                                                    RemoveLeftoverArgs args,
                                                                    ResolveRunning resolve_running);

// Blocking: delete_if_unchanged, then the tidying of `folder` up to `downloads_root`.
OffloadCounts leftover_delete_task(std::vector<DeleteItem> items,
                                   const std::filesystem::path& folder,
                                   const std::optional<std::filesystem::path>& downloads_root);

// "<path>: <error> (is it open in another program, such as Resolve?)".
base::Error open_elsewhere_error(const std::filesystem::path& path, std::error_code error);

// "Removed 2 downloaded files from <path>", the count also for 0 and 1.
std::string removed_text(std::uint64_t files, std::string_view path);

}  // namespace montaro::storage
