/*
 * Turns a workspace's documents into a sorted tree of series and projects and, for the creator,
 * brings the service's scopes and parent links in line with them. The documents are fetched once;
 * the repair compares that list with the service's access list and sends the differences, and the
 * tree is built from the same list. The answer is therefore the same whether a repair ran, failed
 * or wasn't allowed.
 */
#include "app/workspace/workspace_tree.hpp"

#include <algorithm>

#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

namespace {

using structure::k_project_prefix;
using structure::k_series_prefix;

bool is_structure_doc(const server::Doc& doc) {
  return doc.id.starts_with(k_series_prefix) || doc.id.starts_with(k_project_prefix);
}

// The series a project document asks for on the service; none when it has none or doesn't read.
std::optional<std::string> wanted_parent(const server::Doc& doc) {
  auto project = structure::parse_project_doc(doc.body);
  if (!project || !project->series) return std::nullopt;
  return std::string(k_series_prefix) + *project->series;
}

// The first link of the scope decides, even if a later one names another parent. An empty parent
// counts as no link, so it matches a project without a series.
std::optional<std::string> recorded_parent(const std::vector<server::ScopeParent>& parents,
                                           std::string_view scope) {
  for (const server::ScopeParent& link : parents) {
    if (link.scope != scope) continue;
    if (link.parent.empty()) return std::nullopt;
    return link.parent;
  }
  return std::nullopt;
}

template <class Entry>
void order_by_name(std::vector<Entry>& entries) {
  core::sort_by_name_nocase(entries, [](const Entry& e) -> const std::string& { return e.name; });
}

}  // namespace

WorkspaceTree build_workspace_tree(const std::vector<server::Doc>& docs) {
  WorkspaceTree tree;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(k_series_prefix)) continue;
    auto series = structure::parse_series_doc(doc.body);
    if (!series) continue;
    tree.series.push_back(TreeSeries{doc.id.substr(k_series_prefix.size()),
                                     std::move(series->name),
                                     series->completed,
                                     series->created_at,
                                     {}});
  }
  // This needs a second pass: all series are in the tree by now, so a project finds its own even
  // when its document comes earlier in the list.
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(k_project_prefix)) continue;
    auto project = structure::parse_project_doc(doc.body);
    if (!project) continue;
    TreeProject entry{doc.id.substr(k_project_prefix.size()), std::move(project->name),
                      std::move(project->series), project->completed, project->created_at};
    // Stays at the end for a project that names no series or one that isn't in the tree, which
    // puts it in the top-level list with its series id kept.
    auto home = tree.series.end();
    if (entry.series) {
      home = std::find_if(tree.series.begin(), tree.series.end(),
                          [&](const TreeSeries& s) { return s.id == *entry.series; });
    }
    (home == tree.series.end() ? tree.projects : home->projects).push_back(std::move(entry));
  }
  // Sorting waits until the projects are placed, so when two series share an id the projects go to
  // the one listed first, not the one first by name.
  order_by_name(tree.series);
  for (TreeSeries& series : tree.series) order_by_name(series.projects);
  order_by_name(tree.projects);
  return tree;
}

std::vector<RepairStep> plan_structure_repair(const std::vector<server::Doc>& docs,
                                              const std::vector<server::ScopeParent>& parents) {
  std::vector<RepairStep> plan;
  for (const server::Doc& doc : docs) {
    // A body this PC can't open is left alone: rewriting it would need its plaintext.
    if (doc.body.empty() || !is_structure_doc(doc)) continue;
    // A missing scope differs from the id as well, so such a document is written again.
    if (doc.scope != doc.id) plan.push_back({&doc, {}, {}});
    if (!doc.id.starts_with(k_project_prefix)) continue;
    std::optional<std::string> wanted = wanted_parent(doc);
    // Two nones match and plan nothing. A body that is present but doesn't parse wants no series,
    // so a link recorded for it is cleared.
    if (wanted != recorded_parent(parents, doc.id)) plan.push_back({nullptr, doc.id, wanted});
  }
  return plan;
}

void repair_structure(const server::ApiClient& client, server::WorkspaceId workspace,
                      const std::vector<server::Doc>& docs) {
  auto access = server::get_access(client, workspace);
  if (!access) return;
  // The steps point into `docs`, so that list must stay alive and unchanged until the loop ends.
  for (const RepairStep& step : plan_structure_repair(docs, access->parents)) {
    if (step.rescope) {
      const server::Doc& doc = *step.rescope;
      (void)documents::put_workspace_doc(client, workspace, doc.id, doc.id, doc.body);
    } else {
      (void)server::put_scope_parent(client, workspace, step.scope, step.parent);
    }
  }
}

base::Result<WorkspaceTree> workspace_tree(core::App&, core::AppState& state,
                                           std::int64_t workspace) {
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  MONTARO_TRY(auto docs, documents::workspace_docs(client, ws));
  // Anyone but the creator just gets the tree; the refusal's text is not theirs to see here, but
  // a session the service ended is forgotten all the same.
  if (auto creator = check_workspace_creator(state, workspace); creator) {
    repair_structure(client, ws, docs);
  } else {
    (void)core::user_error(state, std::move(creator).error());
  }
  return build_workspace_tree(docs);
}

}  // namespace montaro::workspace
