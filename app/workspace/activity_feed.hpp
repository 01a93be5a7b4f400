#pragma once
// The activity feed: this PC's own rows and the entries the other members' PCs publish, each
// named by its author, filtered to the place the page shows, newest first, at most 80.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/server/scope.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

struct FeedEntry {
  std::int64_t at = 0;  // unix seconds
  std::string kind;
  std::string text;
  std::string who;  // "You" for this PC's rows
  bool mine = false;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  bool operator==(const FeedEntry&) const = default;
};

constexpr auto json_record(const FeedEntry*) {
  return json::record<FeedEntry>(
      "FeedEntry", json::field("at", &FeedEntry::at), json::field("kind", &FeedEntry::kind),
      json::field("text", &FeedEntry::text), json::field("who", &FeedEntry::who),
      json::field("mine", &FeedEntry::mine), json::field("workspace", &FeedEntry::workspace),
      json::field("project", &FeedEntry::project));
}

// Whether the entry belongs to the place; `projects` holds the bare ids of a series scope's
// projects.
bool activity_in_scope(const std::optional<server::Scope>& scope,
                       const std::set<std::string>& projects, const FeedEntry& entry);

// Blocks on service requests (two per workspace read). A failed request comes back as it failed,
// for the command to word (core::user_error).
base::Result<std::vector<FeedEntry>> merged_activity(core::AppState& state,
                                                     const std::optional<server::Scope>& scope);

}  // namespace montaro::workspace
