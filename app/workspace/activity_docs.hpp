#pragma once
// The activity documents a PC publishes for the other members of a workspace: one per place
// (scope) of the workspace, "activity:<device>:<scope key>", stored under that scope, holding the
// place's newest entries newest first. An older form, "activity:<device>", held a whole
// workspace in one document; it is still read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::workspace {

inline constexpr std::string_view k_activity_prefix = "activity:";

// One entry of an activity document.
struct ActivityDocEntry {
  std::int64_t at = 0;  // unix seconds
  std::string kind;
  std::string text;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  // The service device id of the PC that logged the entry, given only where the entry sits in a
  // document of another device (an item moved by this PC keeps its authors).
  std::optional<std::int64_t> device;
  bool operator==(const ActivityDocEntry&) const = default;
};

constexpr auto json_record(const ActivityDocEntry*) {
  return json::record<ActivityDocEntry>(
             "Activity", json::field("at", &ActivityDocEntry::at),
             json::field("kind", &ActivityDocEntry::kind),
             json::field("text", &ActivityDocEntry::text),
             json::field("workspace", &ActivityDocEntry::workspace),
             json::field("project", &ActivityDocEntry::project),
             json::field("device", &ActivityDocEntry::device).skip_if_none())
      .objects_only();
}

// The scope an entry is published under, from its place: "library" for none, the text itself
// for "series:<id>", "artifacts", otherwise "project:<id>".
std::string activity_scope_key(const std::optional<std::string>& project);

// "activity:<device>:<scope key>".
std::string activity_doc_id(std::string_view device, std::string_view scope_key);
// "activity:<device>", the older one-per-workspace document.
std::string legacy_activity_doc_id(std::string_view device);

// Compact JSON array, keys in the order at, kind, text, workspace, project (null when none), and
// "device" only when set.
std::string write_activity_doc(const std::vector<ActivityDocEntry>& entries);

// One JSON array of entry objects and then only white space: keys in any order, unknown keys
// skipped, "workspace", "project" and "device" may be missing or null. Any fault refuses the
// whole body.
base::Result<std::vector<ActivityDocEntry>> parse_activity_doc(std::string_view body);

}  // namespace montaro::workspace
