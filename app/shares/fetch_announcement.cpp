/*
 * Finds the document of one shared folder in a workspace's list, parses its body as an
 * announcement, and works out where a download of it goes. The three lookups search by exact
 * document id and differ in how they report failure: two turn a listing error into a sentence for
 * the user, the third passes it on as it is. download_place_for asks the database for a recorded
 * place first and calls load_announcement only when there is none.
 */
#include "app/shares/fetch_announcement.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "base/try.hpp"

namespace montaro::shares {

// Looks for the workspace first, so one that is not the user's ends with its own message before
// any document is requested. A document that is found but does not parse returns the parser's
// error.
base::Result<LoadedAnnouncement> load_announcement(core::AppState& state, std::int64_t workspace,
                                                   std::string_view doc_id) {
  const server::ApiClient client = server::session_client(state);
  auto workspaces = documents::workspaces_with_names(client);
  if (!workspaces) return base::fail(core::user_error(state, std::move(workspaces).error()));
  auto found = std::find_if(workspaces->begin(), workspaces->end(),
                            [&](const server::Workspace& w) { return w.id.value == workspace; });
  if (found == workspaces->end()) return base::fail(std::string(places::k_workspace_not_yours));

  auto docs = documents::workspace_docs(client, server::WorkspaceId(workspace));
  if (!docs) return base::fail(core::user_error(state, std::move(docs).error()));
  auto doc = std::find_if(docs->begin(), docs->end(),
                          [&](const server::Doc& d) { return d.id == doc_id; });
  if (doc == docs->end()) return base::fail(std::string(places::k_no_longer_shared));
  MONTARO_TRY(auto announcement, parse_share_announcement(doc->body));
  // doc points into docs, so the announcement has to be parsed before the list is moved into the
  // result.
  return LoadedAnnouncement{std::move(found->name), std::move(docs).value(),
                            std::move(announcement)};
}

// Leaves out the workspace check of load_announcement and needs only the document listing, for
// callers that have no use for the workspace's name.
base::Result<ShareAnnouncement> find_share_announcement(core::AppState& state,
                                                        std::int64_t workspace,
                                                        std::string_view doc_id) {
  const server::ApiClient client = server::session_client(state);
  auto docs = documents::workspace_docs(client, server::WorkspaceId(workspace));
  if (!docs) return base::fail(core::user_error(state, std::move(docs).error()));
  for (const server::Doc& doc : *docs) {
    if (doc.id == doc_id) return parse_share_announcement(doc.body);
  }
  return base::fail(std::string(places::k_no_longer_shared));
}

base::Result<std::optional<ShareAnnouncement>> fetch_announcement(core::AppState& state,
                                                                  std::int64_t workspace,
                                                                  std::string_view doc_id) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto docs, documents::workspace_docs(client, server::WorkspaceId(workspace)));
  for (const server::Doc& doc : docs) {
    if (doc.id != doc_id) continue;
    auto announcement = parse_share_announcement(doc.body);
    // A document that is there but does not parse gives the same empty answer as a missing one;
    // the parser's error is dropped.
    if (!announcement) return std::optional<ShareAnnouncement>();
    return std::optional<ShareAnnouncement>(std::move(announcement).value());
  }
  return std::optional<ShareAnnouncement>();
}

base::Result<std::string> download_place_for(core::AppState& state, std::int64_t workspace,
                                             std::string_view doc_id) {
  {
    // The lock ends with this block, so it is not held while the announcement is loaded from the
    // service.
    auto connection = state.lock_database();
    auto recorded = places::folder_place_dest(connection->db, workspace, doc_id);
    if (!recorded) return base::fail(base::error_text(recorded.error()));
    if (*recorded) return std::move(**recorded);
  }
  MONTARO_TRY(auto loaded, load_announcement(state, workspace, doc_id));
  const auto folder = places::project_folder_state(state, workspace, loaded.workspace_name,
                                                   loaded.announcement.project, loaded.docs);
  if (!folder) return base::fail(std::string(places::k_choose_downloads_first));

  // Recorded places are kept as folder_key values, and the loop below puts each candidate through
  // the same function, so the two are compared by key and not by their raw spelling.
  std::set<std::string> taken;
  {
    auto connection = state.lock_database();
    auto rows = places::all_folder_places(connection->db);
    if (!rows) return base::fail(base::error_text(rows.error()));
    for (const places::FolderPlaceRow& place : *rows) {
      taken.insert(places::folder_key(place.dest));
    }
  }
  // The name comes from another PC: made one safe component before it is joined.
  const std::string name = core::safe_file_name(loaded.announcement.folder_name);
  std::filesystem::path candidate = *folder / name;
  // The plain name is tried first, then numbers from 2 up: with Shoot and Shoot (2) already
  // recorded in the folder, the answer is Shoot (3).
  for (std::uint64_t n = 2; taken.contains(places::folder_key(candidate.string())); ++n) {
    candidate = *folder / (name + " (" + std::to_string(n) + ")");
  }
  return candidate.string();
}

}  // namespace montaro::shares
