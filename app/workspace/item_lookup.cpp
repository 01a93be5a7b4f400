/*
 * Works out what a series or project consists of, from one reading of the workspace's documents.
 * load_structure_item lets only the creator through, then takes the label from the item's own
 * document, the projects from theirs and the folders from the share documents scoped to what was
 * collected. That order matters: the folders can be matched only once doc_ids is complete. Nothing
 * is written.
 */
#include "app/workspace/item_lookup.hpp"

#include <algorithm>

#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/places.hpp"
#include "app/shares/announcement.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/workspace_error.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

// The application handle is part of the shape every structure step shares; the error path's
// event goes out through the state.
base::Status check_workspace_creator(core::AppState& state, std::int64_t workspace) {
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(server::session_client(state)));
  const auto found =
      std::find_if(workspaces.begin(), workspaces.end(),
                   [&](const server::Workspace& w) { return w.id.value == workspace; });
  // A workspace missing from the account's list gets its own error, apart from the one for a
  // member who isn't the creator.
  if (found == workspaces.end()) {
    return base::fail(
        base::Error(std::string(places::k_workspace_not_yours), WorkspaceError::not_available));
  }
  if (found->role != server::WorkspaceRole::owner) {
    return base::fail(base::Error(std::string(k_not_creator), WorkspaceError::not_creator));
  }
  return {};
}

base::Result<StructureItem> load_structure_item(core::App&, core::AppState& state,
                                                std::int64_t workspace, std::string_view item,
                                                bool with_projects) {
  MONTARO_TRY_VOID(check_workspace_creator(state, workspace));
  MONTARO_TRY(auto docs, documents::workspace_docs(server::session_client(state),
                                                server::WorkspaceId(workspace)));

  StructureItem out;
  const auto own =
      std::find_if(docs.begin(), docs.end(), [&](const server::Doc& d) { return d.id == item; });
  if (own == docs.end()) return base::fail(std::string(k_no_such_item));
  if (item.starts_with(structure::k_series_prefix)) {
    auto series = structure::parse_series_doc(own->body);
    if (!series) return base::fail(series.error().text());
    out.label = "the series " + series->name;
    const auto projects =
        structure::project_docs(docs, item.substr(structure::k_series_prefix.size()));
    // project_ids holds what goes with the item, series_project_ids what only leaves the series.
    // The names are kept either way, so a preview of s1 without its projects still lists Ep 1 and
    // Ep 2.
    for (const auto& [id, name] : projects) {
      (with_projects ? out.project_ids : out.series_project_ids).push_back(id);
      out.project_names.push_back(name);
    }
  } else if (item.starts_with(structure::k_project_prefix)) {
    auto project = structure::parse_project_doc(own->body);
    if (!project) return base::fail(project.error().text());
    out.label = "the project " + project->name;
    out.project_ids.emplace_back(item.substr(structure::k_project_prefix.size()));
  } else {
    return base::fail(std::string(k_not_an_item));
  }
  out.doc_ids.emplace_back(item);
  for (const std::string& id : out.project_ids) {
    out.doc_ids.push_back(std::string(structure::k_project_prefix) + id);
  }

  // Without a device id no share counts as this PC's, and all of them land in other_pc_folders.
  const std::optional<std::int64_t> this_device = core::read_server_device_id(state);
  for (const server::Doc& doc : docs) {
    // A share document without a scope can't be tied to an item and is passed over.
    if (!doc.id.starts_with(documents::k_share_doc_prefix) || !doc.scope) continue;
    if (std::find(out.doc_ids.begin(), out.doc_ids.end(), *doc.scope) == out.doc_ids.end())
      continue;
    const bool mine = this_device && *this_device == doc.device_id.value;
    (mine ? out.folders : out.other_pc_folders).push_back(share_doc_folder_name(doc));
  }
  // Moved only now, as `own` and the loop above still read from it.
  out.docs = std::move(docs);
  return out;
}

// An announcement that can't be read doesn't fail the lookup; the document's id stands in for the
// folder's name.
std::string share_doc_folder_name(const server::Doc& share) {
  auto announcement = shares::parse_share_announcement(share.body);
  return announcement ? std::move(announcement->folder_name) : share.id;
}

}  // namespace montaro::workspace
