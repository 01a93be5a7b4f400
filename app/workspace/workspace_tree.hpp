#pragma once
// A workspace's series and projects as the page lists them: series with their projects, then the
// projects of no known series, each list sorted by name without regard to case. When the caller
// created the workspace, listing also brings the service's records in line with the documents
// (each structure document's scope, each project's link to its series), silently and only where
// they differ, so a second listing sends nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

struct TreeProject {
  std::string id;  // bare, without "project:"
  std::string name;
  std::optional<std::string> series;  // as stored, even when that series is not listed
  bool completed = false;
  std::int64_t created_at = 0;  // unix seconds
};
constexpr auto json_record(const TreeProject*) {
  using P = TreeProject;
  return json::record<P>("TreeProject", json::field("id", &P::id), json::field("name", &P::name),
                         json::field("series", &P::series), json::field("completed", &P::completed),
                         json::field("createdAt", &P::created_at));
}

struct TreeSeries {
  std::string id;  // bare, without "series:"
  std::string name;
  bool completed = false;
  std::int64_t created_at = 0;  // unix seconds
  std::vector<TreeProject> projects;
};
constexpr auto json_record(const TreeSeries*) {
  using S = TreeSeries;
  return json::record<S>("TreeSeries", json::field("id", &S::id), json::field("name", &S::name),
                         json::field("completed", &S::completed),
                         json::field("createdAt", &S::created_at),
                         json::field("projects", &S::projects));
}

struct WorkspaceTree {
  std::vector<TreeSeries> series;
  std::vector<TreeProject> projects;  // no series, or one that isn't in `series`
};
constexpr auto json_record(const WorkspaceTree*) {
  return json::record<WorkspaceTree>("WorkspaceTree", json::field("series", &WorkspaceTree::series),
                                     json::field("projects", &WorkspaceTree::projects));
}

// The tree of the documents as listed; unreadable documents are left out. Sorted stably by the
// full Unicode lower case of each name, compared bytewise.
WorkspaceTree build_workspace_tree(const std::vector<server::Doc>& docs);

// One write that brings the service's records in line with the documents: a structure document
// written again under its id as scope, or a project's link to its series set or cleared.
struct RepairStep {
  const server::Doc* rescope = nullptr;  // points into the documents planned from
  std::string scope;                     // a link: "project:<id>"
  std::optional<std::string> parent;     // a link: "series:<id>", or none to clear it
};
// The writes in the order of the documents, each document's scope before its link; none where
// the service's record already matches. `parents` as the service lists them.
std::vector<RepairStep> plan_structure_repair(const std::vector<server::Doc>& docs,
                                              const std::vector<server::ScopeParent>& parents);
// Reads the access list once and sends the planned writes; every failure is ignored.
void repair_structure(const server::ApiClient& client, server::WorkspaceId workspace,
                      const std::vector<server::Doc>& docs);

// Blocks on the service; the only error is a failure to list the documents, as it failed.
base::Result<WorkspaceTree> workspace_tree(core::App& app, core::AppState& state,
                                           std::int64_t workspace);

}  // namespace montaro::workspace
