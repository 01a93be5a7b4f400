/*
 * Turns one change into one or two service writes. The workspace's documents are fetched once, and
 * that list serves both to find the item and to check a target series. The prefix of the item's id
 * picks the parser; each branch applies the given fields and only fills a `Rewrite`, which the
 * shared end then sends, logs and announces. The log entry and the event come after the writes, so
 * a failed request leaves neither.
 */
#include "app/workspace/change_item.hpp"

#include <algorithm>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

namespace {

bool holds_doc(const std::vector<server::Doc>& docs, std::string_view id) {
  return std::any_of(docs.begin(), docs.end(), [&](const server::Doc& d) { return d.id == id; });
}

// The document rewritten, and what the activity entry and the access parent say of it.
struct Rewrite {
  std::string body;
  std::string label;
  std::string place;  // the activity entry's project
  bool moves_series = false;
  std::optional<std::string> parent;  // the new access parent when it moves
};

}  // namespace

base::Status change_item(core::App&, core::AppState& state, std::int64_t workspace,
                         std::string_view item, const Change& change) {
  MONTARO_TRY_VOID(check_workspace_creator(state, workspace));
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  MONTARO_TRY(auto docs, documents::workspace_docs(client, ws));
  // Looked up before the name is checked, so an unknown item with a bad name is answered with the
  // missing item.
  const auto own =
      std::find_if(docs.begin(), docs.end(), [&](const server::Doc& d) { return d.id == item; });
  if (own == docs.end()) return base::fail(std::string(k_no_such_item));
  std::optional<std::string> new_name;
  if (change.name) {
    MONTARO_TRY(auto checked, structure::check_item_name(*change.name));
    new_name = std::move(checked);
  }

  Rewrite rewrite;
  if (item.starts_with(structure::k_series_prefix)) {
    auto series = structure::parse_series_doc(own->body);
    if (!series) return base::fail(series.error().text());
    // Built before the name is overwritten, because the text needs the old one: "Ep 1" renamed
    // gives "the project Ep 1: renamed to Ep One".
    rewrite.label =
        "the series " + structure::change_text(series->name, new_name, change.completed);
    if (new_name) series->name = *new_name;
    if (change.completed) series->completed = *change.completed;
    // The body is written from the parsed fields, so keys the parser doesn't keep are gone
    // afterwards.
    rewrite.body = structure::write_series_doc(*series);
    rewrite.place = std::string(item);
  } else if (item.starts_with(structure::k_project_prefix)) {
    auto project = structure::parse_project_doc(own->body);
    if (!project) return base::fail(project.error().text());
    rewrite.label =
        "the project " + structure::change_text(project->name, new_name, change.completed);
    if (new_name) project->name = *new_name;
    if (change.completed) project->completed = *change.completed;
    // `given` tells null from missing: null sets `moves_series` with no parent, while a missing
    // key leaves series and parent alone.
    if (change.series.given) {
      if (const auto& target = change.series.value) {
        // Only the id counts: a series whose body doesn't read still exists.
        const std::string target_id = std::string(structure::k_series_prefix) + *target;
        if (!holds_doc(docs, target_id)) return base::fail(std::string(k_no_such_series));
        rewrite.parent = target_id;
      }
      project->series = change.series.value;
      rewrite.moves_series = true;
    }
    rewrite.body = structure::write_project_doc(*project);
    // A project is logged by its bare id, "p1" for "project:p1"; a series keeps its prefix.
    rewrite.place = std::string(item.substr(structure::k_project_prefix.size()));
  } else {
    return base::fail(std::string(k_not_an_item));
  }

  // The item's id is also the document's scope.
  MONTARO_TRY_VOID(documents::put_workspace_doc(client, ws, item, item, rewrite.body));
  if (rewrite.moves_series) {
    MONTARO_TRY_VOID(server::put_scope_parent(client, ws, item, rewrite.parent));
  }
  core::log_activity(state, "structure", "Changed " + rewrite.label, workspace, rewrite.place);
  (void)state.events().emit("access-changed", "null");
  return {};
}

}  // namespace montaro::workspace
