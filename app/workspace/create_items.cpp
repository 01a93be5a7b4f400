/*
 * Creates series and projects as workspace documents and renames workspaces, reporting each
 * success to the activity log. Both creations pass the same gate, which trims the name and checks
 * the caller, then take a fresh id and write a document whose id is also its access scope. A
 * project placed in a series gets a link to the series' scope as well, after its document and
 * before the log entry. A failed check or request returns at once, so the log receives only
 * operations whose requests went through.
 */
#include "app/workspace/create_items.hpp"

#include <algorithm>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

namespace {

// The checks every creation makes first: the name, then the creator rule.
base::Result<std::string> checked_creation(core::AppState& state, std::int64_t workspace,
                                           std::string_view name) {
  // The name goes first because it needs nothing but the text itself: a blank name is refused as
  // blank even when the caller is not the creator either.
  MONTARO_TRY(auto trimmed, structure::check_item_name(name));
  MONTARO_TRY_VOID(check_workspace_creator(state, workspace));
  return trimmed;
}

}  // namespace

base::Result<std::string> create_series(core::App&, core::AppState& state, std::int64_t workspace,
                                        std::string_view name) {
  MONTARO_TRY(auto trimmed, checked_creation(state, workspace, name));
  const std::string id = structure::new_structure_id(state);
  const std::string doc_id = std::string(structure::k_series_prefix) + id;
  const std::string body =
      structure::write_series_doc({trimmed, false, base::unix_seconds(state.services().clock)});
  MONTARO_TRY_VOID(documents::put_workspace_doc(
      server::session_client(state), server::WorkspaceId(workspace), doc_id, doc_id, body));
  core::log_activity(state, "structure", "Created the series " + trimmed, workspace, doc_id);
  return id;
}

base::Result<std::string> create_project(core::App&, core::AppState& state, std::int64_t workspace,
                                         std::string_view name,
                                         const std::optional<std::string>& series) {
  MONTARO_TRY(auto trimmed, checked_creation(state, workspace, name));
  const std::string id = structure::new_structure_id(state);
  const std::string doc_id = std::string(structure::k_project_prefix) + id;
  const std::string body = structure::write_project_doc(
      {trimmed, series, false, base::unix_seconds(state.services().clock)});
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  MONTARO_TRY_VOID(documents::put_workspace_doc(client, ws, doc_id, doc_id, body));
  if (series) {
    // Access granted on the series reaches the project through this link.
    const std::string parent = std::string(structure::k_series_prefix) + *series;
    // The document is already stored at this point, so a refused link returns the error with the
    // project kept, unlinked and without a log entry.
    MONTARO_TRY_VOID(server::put_scope_parent(client, ws, doc_id, parent));
  }
  // The log takes the bare project id as its place, while create_series passes the prefixed id.
  // Deleting an item clears its rows by these same two forms, so they have to stay in step.
  core::log_activity(state, "structure", "Created the project " + trimmed, workspace, id);
  return id;
}

base::Status rename_workspace(core::App&, core::AppState& state, std::int64_t workspace,
                              std::string_view name) {
  MONTARO_TRY(auto trimmed, structure::check_item_name(name));
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(server::session_client(state)));
  const auto listed =
      std::find_if(workspaces.begin(), workspaces.end(),
                   [&](const server::Workspace& w) { return w.id.value == workspace; });
  // Read before the change, since afterwards the list would show the new name. A workspace missing
  // from the list gives an empty old name and does not stop the rename.
  const std::string old_name = listed == workspaces.end() ? std::string() : listed->name;
  MONTARO_TRY_VOID(documents::set_workspace_name(server::session_client(state),
                                                 server::WorkspaceId(workspace), trimmed, &state));
  core::log_activity(state, "structure", "Renamed the workspace " + old_name + " to " + trimmed,
                     workspace, std::nullopt);
  return {};
}

}  // namespace montaro::workspace
