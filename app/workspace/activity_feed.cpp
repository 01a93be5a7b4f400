/*
 * Builds the feed by merging two sources: the activity documents of the workspaces the session
 * lists, and the rows in this PC's database. Requests run first and fill both the remote entries
 * and the set of projects a series scope covers; the local rows are read after them. Both sources
 * then pass through the same scope filter, are sorted by time and cut to size. A failed request or
 * database read ends the merge with its error, whereas a document that doesn't parse is only
 * skipped.
 */
#include "app/workspace/activity_feed.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/activity_docs.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

namespace {

// This limit applies before the scope filter, so a place shows its local rows only as far as they
// fall within these 500.
constexpr std::int64_t k_local_rows = 500;
constexpr std::size_t k_feed_size = 80;

std::optional<std::int64_t> scope_workspace(const server::Scope& scope) {
  return std::visit(
      [](const auto& s) -> std::optional<std::int64_t> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, server::Scope::All>) {
          return std::nullopt;
        } else {
          // Every scope other than All needs a `workspace` member, or this branch won't compile.
          return s.workspace.value;
        }
      },
      scope.value);
}

}  // namespace

bool activity_in_scope(const std::optional<server::Scope>& scope,
                       const std::set<std::string>& projects, const FeedEntry& entry) {
  if (!scope || std::holds_alternative<server::Scope::All>(scope->value)) return true;
  // An entry without a workspace is turned away here too, since an empty optional never equals a
  // scope's workspace id.
  if (entry.workspace != scope_workspace(*scope)) return false;
  const auto& project = entry.project;
  if (std::holds_alternative<server::Scope::Workspace>(scope->value)) return true;
  if (std::holds_alternative<server::Scope::Library>(scope->value)) return !project;
  if (std::holds_alternative<server::Scope::Artifacts>(scope->value)) {
    return project == "artifacts";
  }
  if (const auto* series = std::get_if<server::Scope::Series>(&scope->value)) {
    return project && (projects.contains(*project) || *project == "series:" + series->id);
  }
  const auto& only = std::get<server::Scope::Project>(scope->value);
  return project == only.id;
}

base::Result<std::vector<FeedEntry>> merged_activity(core::AppState& state,
                                                     const std::optional<server::Scope>& scope) {
  const server::ApiClient client = server::session_client(state);
  std::vector<std::int64_t> workspaces;
  // Signed out, the list stays empty, so the loop below asks for nothing and only local rows
  // remain.
  if (core::get_setting(state, "session_token")) {
    MONTARO_TRY(auto listed, documents::workspaces_with_names(client));
    for (const auto& w : listed) workspaces.push_back(w.id.value);
  }
  if (scope) {
    if (auto only = scope_workspace(*scope)) {
      // Looked up before the clear, which empties the list being searched. A workspace that isn't
      // listed leaves no workspace to read, but its local rows still pass the filter.
      const bool listed =
          std::find(workspaces.begin(), workspaces.end(), *only) != workspaces.end();
      workspaces.clear();
      if (listed) workspaces.push_back(*only);
    }
  }
  const std::string device = core::get_setting(state, "server_device_id").value_or("");
  const std::string own = legacy_activity_doc_id(device);
  const auto series = scope ? std::get_if<server::Scope::Series>(&scope->value) : nullptr;

  std::set<std::string> projects;
  std::vector<FeedEntry> remote;
  for (std::int64_t workspace : workspaces) {
    const server::WorkspaceId id{workspace};
    MONTARO_TRY(auto docs, documents::workspace_docs(client, id));
    if (series) {
      for (const auto& [project, name] : structure::project_docs(docs, series->id)) {
        projects.insert(project);
      }
    }
    MONTARO_TRY(auto members, server::get_members(client, id));
    std::unordered_map<std::int64_t, std::string> who;
    for (const auto& member : members) {
      for (const auto& d : member.devices)
        who[d.id.value] = member.user.email + " (" + d.name + ")";
    }
    const auto author = [&](std::int64_t d) {
      auto found = who.find(d);
      return found == who.end() ? std::string("Someone") : found->second;
    };
    for (const auto& doc : docs) {
      if (!doc.id.starts_with(k_activity_prefix)) continue;
      // This PC's entries come from its database instead, so reading its documents would show them
      // twice. The colon keeps a longer id that merely begins with the same characters from being
      // skipped.
      if (doc.id == own || doc.id.starts_with(own + ":")) continue;
      auto entries = parse_activity_doc(doc.body);
      if (!entries) continue;
      for (auto& e : *entries) {
        // An entry's own device wins over the document's, so a row moved in from another PC keeps
        // its author. The workspace is the one being read, not the one the entry states.
        remote.push_back({e.at, std::move(e.kind), base::redact_addresses(e.text),
                          author(e.device.value_or(doc.device_id.value)), false, workspace,
                          std::move(e.project)});
      }
    }
  }

  std::vector<core::Activity> rows;
  {
    // The database is locked only now, after the last request, so the lock isn't held while
    // waiting for the service.
    auto connection = state.lock_database();
    MONTARO_TRY(auto read, core::recent_activity(*connection, std::nullopt, k_local_rows));
    rows = std::move(read);
  }
  std::vector<FeedEntry> feed;
  for (auto& row : rows) {
    FeedEntry entry{row.at, std::move(row.kind), std::move(row.text),   "You",
                    true,   row.workspace,       std::move(row.project)};
    if (activity_in_scope(scope, projects, entry)) feed.push_back(std::move(entry));
  }
  for (auto& entry : remote) {
    if (activity_in_scope(scope, projects, entry)) feed.push_back(std::move(entry));
  }
  // The sort must be stable: local rows were added first, so they stay ahead of remote ones with
  // the same time.
  std::stable_sort(feed.begin(), feed.end(),
                   [](const FeedEntry& a, const FeedEntry& b) { return a.at > b.at; });
  if (feed.size() > k_feed_size) feed.resize(k_feed_size);
  return feed;
}

}  // namespace montaro::workspace
