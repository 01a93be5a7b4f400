#pragma once
// What the page's preferences panel shows: this PC's folder and files, Resolve's state, a
// summary of the bundle in the account and the local backups. Only reads; blocks on one service
// request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/prefs/prefs_backups.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::prefs {

inline constexpr std::string_view k_saved_prefs_unreadable =
    "The preferences saved in your account can't be opened. Save this PC's preferences again.";

struct SavedPath {
  std::string path;
  bool exists = false;  // on this PC, links followed
};
constexpr auto json_record(const SavedPath*) {
  return json::record<SavedPath>("SavedPath", json::field("path", &SavedPath::path),
                                 json::field("exists", &SavedPath::exists));
}

struct SavedPrefs {
  bool stand_in = false;
  std::string resolve_version;
  std::int64_t exported_at = 0;
  std::string device_name;
  std::vector<std::string> labels;  // the table's label, or the name it doesn't know
  std::vector<SavedPath> paths;
};
constexpr auto json_record(const SavedPrefs*) {
  using S = SavedPrefs;
  return json::record<S>("SavedPrefs", json::field("standIn", &S::stand_in),
                         json::field("resolveVersion", &S::resolve_version),
                         json::field("exportedAt", &S::exported_at),
                         json::field("deviceName", &S::device_name),
                         json::field("labels", &S::labels), json::field("paths", &S::paths));
}

struct StatusFile {
  std::string name;
  std::string label;
  bool present = false;  // a file, links followed
};
constexpr auto json_record(const StatusFile*) {
  return json::record<StatusFile>("StatusFile", json::field("name", &StatusFile::name),
                                  json::field("label", &StatusFile::label),
                                  json::field("present", &StatusFile::present));
}

struct PrefsStatus {
  std::string folder;
  bool stand_in = false;
  bool found = false;
  std::string version;
  std::vector<StatusFile> files;  // always the six, in table order
  bool resolve_open = false;
  std::optional<SavedPrefs> saved;  // at most one of these two is set
  std::optional<std::string> saved_error;
  std::vector<BackupSummary> backups;  // newest first
};
constexpr auto json_record(const PrefsStatus*) {
  using P = PrefsStatus;
  return json::record<P>(
      "PrefsStatus", json::field("folder", &P::folder), json::field("standIn", &P::stand_in),
      json::field("found", &P::found), json::field("version", &P::version),
      json::field("files", &P::files), json::field("resolveOpen", &P::resolve_open),
      json::field("saved", &P::saved), json::field("savedError", &P::saved_error),
      json::field("backups", &P::backups));
}

// The summary of a bundle's text; none when it isn't a readable bundle. Paths are tested
// on this PC.
std::optional<SavedPrefs> summarise_saved_prefs(std::string_view text);

// Fails only when no preferences folder can be named; every other problem is in the reply.
base::Result<PrefsStatus> prefs_status(core::AppState& state);

}  // namespace montaro::prefs
