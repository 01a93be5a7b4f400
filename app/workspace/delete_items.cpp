/*
 * Deletes a series, a project or a whole workspace, both on the service and in this PC's own
 * records. An item goes in three stages: blocking checks and detaching, then stopping this PC's
 * shares, then removing documents, activity and access in one turn of the activity strand. A
 * failure in an early stage ends the deletion before the documents are touched. A workspace goes
 * the other way round: the service deletes it first, and the local cleanup that follows ignores
 * its failures. Blocking work runs off the coroutine's thread, with results handed on through the
 * coroutine's locals.
 */
#include "app/workspace/delete_items.hpp"

#include <algorithm>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/core/key_store.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "app/shares/unshare.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/workspace/activity_jobs.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/workspace_error.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

namespace {

bool is_one_of(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// This PC's shares in the workspace; with `projects`, only those of one of them.
boost::asio::awaitable<std::vector<std::int64_t>> shares_in(core::App& app, std::int64_t workspace,
                                                            const std::vector<std::string>* projects) {
  // Runs as a job of the share table, so the entries are read there and only ids are carried out.
  // The list is captured as a pointer, so the caller has to keep it alive until the job has
  // finished.
  auto find = [workspace, projects](core::ShareTable::Map& entries) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, entry] : entries) {
      if (entry.workspace_id != workspace) continue;
      // With a list given, a share that belongs to no project is left out, and an empty list
      // matches nothing. Only a null pointer selects the whole workspace.
      if (projects && !(entry.project && is_one_of(*projects, *entry.project))) continue;
      ids.push_back(id);
    }
    return ids;
  };
  co_return co_await app.share_table().run(std::move(find));
}

// A series' projects that stay: out of it, and no longer inheriting its access.
base::Status detach_projects(const server::ApiClient& client, const server::WorkspaceId ws,
                             const StructureItem& item) {
  for (const std::string& id : item.series_project_ids) {
    const std::string doc_id = std::string(structure::k_project_prefix) + id;
    const auto doc = std::find_if(item.docs.begin(), item.docs.end(),
                                  [&](const server::Doc& d) { return d.id == doc_id; });
    // A project without a document among the loaded ones has nothing to rewrite and is passed
    // over, its scope parent included.
    if (doc == item.docs.end()) continue;
    auto project = structure::parse_project_doc(doc->body);
    // An unreadable document stops the deletion here, before any share is stopped; projects
    // handled earlier in the loop stay detached.
    if (!project) return base::fail(project.error().text());
    project->series.reset();
    // The whole document is written back from its parsed form with only the series cleared, so the
    // name, completed flag and creation time carry over.
    MONTARO_TRY_VOID(documents::put_workspace_doc(client, ws, doc_id, doc_id,
                                             structure::write_project_doc(*project)));
    MONTARO_TRY_VOID(server::put_scope_parent(client, ws, doc_id, std::nullopt));
  }
  return {};
}

// Clears the scope parents and withdraws the grants named exactly by one of `doc_ids` ("deny:"
// entries stay); best effort.
void clear_access(const server::ApiClient& client, const server::WorkspaceId ws,
                  const std::vector<std::string>& doc_ids) {
  auto access = server::get_access(client, ws);
  // The documents are already gone when this runs, so a failed read is no reason to report the
  // deletion as failed.
  if (!access) return;
  for (const server::ScopeParent& parent : access->parents) {
    if (is_one_of(doc_ids, parent.scope)) {
      (void)server::put_scope_parent(client, ws, parent.scope, std::nullopt);
    }
  }
  for (const server::Grant& grant : access->grants) {
    if (is_one_of(doc_ids, grant.scope)) {
      (void)server::put_grant(client, ws, grant.user_id, grant.scope, false);
    }
  }
}

}  // namespace

std::string shared_elsewhere_text(std::string_view label, const std::vector<std::string>& folders) {
  return "Some folders in " + std::string(label) +
         " are shared from another PC: " + joined(folders) +
         ". On that PC, stop sharing them or move them to the asset library, then try again.";
}

std::string deleted_item_text(std::string_view label, bool with_projects,
                              const std::vector<std::string>& project_names) {
  std::string text = "Deleted " + std::string(label);
  // With projects "Ep 1" and "Ep 2" the text ends in " and its projects Ep 1, Ep 2". Without the
  // flag the names are left out even if some are passed, because those projects stay.
  if (with_projects && !project_names.empty()) text += " and its projects " + joined(project_names);
  return text;
}

namespace {

// What is checked and done on the service before this PC's shares in the item stop.
struct ItemToDelete {
  server::ApiClient client;
  StructureItem loaded;
  std::vector<std::int64_t> shares;
};

// Blocking work (service requests), like the two steps below; the item's shares follow, in a job
// of the share table.
base::Result<ItemToDelete> start_item_delete(core::App& app, core::AppState& state,
                                             std::int64_t workspace, std::string_view item,
                                             bool with_projects) {
  MONTARO_TRY(auto loaded, load_structure_item(app, state, workspace, item, with_projects));
  // Refused before the first write: this PC can stop only its own shares, so folders shared from
  // elsewhere have to be dealt with there first.
  if (!loaded.other_pc_folders.empty()) {
    return base::fail(shared_elsewhere_text(loaded.label, loaded.other_pc_folders));
  }
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  MONTARO_TRY_VOID(detach_projects(client, ws, loaded));
  // The shares stay empty here; delete_item fills them in afterwards, as that lookup has to be
  // awaited.
  return ItemToDelete{client, std::move(loaded), {}};
}

// One job on the activity strand, so no publishing run writes the item's activity documents
// again while they and the rows behind them go. It hands the share table no job.
base::Status end_item_delete(core::AppState& state, std::int64_t workspace, std::string_view item,
                             bool with_projects, const ItemToDelete& started) {
  const server::ApiClient& client = started.client;
  const StructureItem& loaded = started.loaded;
  const server::WorkspaceId ws(workspace);
  // Listed afresh instead of reusing the loaded documents, since stopping the shares took time and
  // the set may have changed meanwhile.
  MONTARO_TRY(auto docs, documents::workspace_docs(client, ws));
  for (const server::Doc& doc : docs) {
    // A document goes if it is one of the item's own or lies in the scope of one. For a project
    // that covers "project:<id>" itself and whatever else was stored under that scope.
    if (!is_one_of(loaded.doc_ids, doc.id) &&
        !(doc.scope && is_one_of(loaded.doc_ids, *doc.scope))) {
      continue;
    }
    MONTARO_TRY_VOID(documents::delete_workspace_doc(client, ws, doc.id));
  }

  // Only once the documents are gone: a failed list or delete above keeps this PC's history.
  std::vector<std::string> places = loaded.project_ids;
  // Projects log under their bare id but a series under its prefixed one, so the series' own rows
  // need the item text added as it stands.
  if (item.starts_with(structure::k_series_prefix)) places.emplace_back(item);
  {
    // The block ends the database lock before the service requests and the log entry that follow.
    auto connection = state.lock_database();
    for (const std::string& place : places) {
      // A database failure ends only the clearing of history; the deletion itself has succeeded
      // and is still logged and announced.
      if (!core::delete_place_activity(*connection, workspace, place)) break;
    }
  }

  clear_access(client, ws, loaded.doc_ids);
  // Logged against the workspace with no place, and after the clearing, so the entry outlives the
  // item's own history.
  core::log_activity(state, "structure",
                     deleted_item_text(loaded.label, with_projects, loaded.project_names),
                     workspace, std::nullopt);
  (void)state.events().emit("access-changed", "null");
  return {};
}

// Answers the workspace's name once the service has deleted it.
base::Result<std::string> delete_workspace_on_service(core::AppState& state,
                                                      std::int64_t workspace) {
  if (auto creator = check_workspace_creator(state, workspace); !creator) {
    // Only the refusal's wording changes, to speak of deleting; its code is kept, and other errors
    // pass through as they came.
    if (creator.error().code() == WorkspaceError::not_creator) {
      return base::fail(
          base::Error(std::string(k_not_creator_delete), WorkspaceError::not_creator));
    }
    return base::fail(std::move(creator).error());
  }
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(client));
  std::string name;
  const auto found = std::find_if(workspaces.begin(), workspaces.end(),
                                  [&](const server::Workspace& w) { return w.id == ws; });
  // The name has to be fetched before the deletion, because the list no longer offers it
  // afterwards. An unlisted workspace leaves it empty.
  if (found != workspaces.end()) name = found->name;

  if (auto deleted = server::delete_ws(client, ws); !deleted) {
    // A bare 404 or 405: a service from before workspace deletion.
    if (deleted.error().code() == server::RequestError::no_endpoint) {
      return base::fail(std::string(k_too_old_to_delete));
    }
    return base::fail(std::move(deleted).error());
  }
  return name;
}

void forget_workspace(core::AppState& state, std::int64_t workspace, const std::string& name) {
  const server::WorkspaceId ws(workspace);
  {
    auto connection = state.lock_database();
    (void)core::delete_workspace_activity(*connection, workspace);
  }
  {
    auto connection = state.lock_database();
    // The keys go from both the key store in memory and the database, hence the lock in this
    // second block.
    core::forget_ws_keys(state.services().keys, *connection, ws);
  }
  // Tied to no workspace, since rows of the deleted one were cleared just above and this entry
  // should remain readable.
  core::log_activity(state, "structure", "Deleted the workspace " + name, std::nullopt,
                     std::nullopt);
  (void)state.events().emit("access-changed", "null");
}

}  // namespace

boost::asio::awaitable<base::Status> delete_item(core::App& app, core::AppState& state,
                                                 std::int64_t workspace, std::string item,
                                                 bool with_projects) {
  // The lambdas here capture by reference, which holds because each is awaited before the
  // coroutine moves on. The item is taken by value so that it lives in the coroutine's frame
  // across those waits.
  auto start = [&] { return start_item_delete(app, state, workspace, item, with_projects); };
  MONTARO_CO_TRY(auto started, co_await runtime::spawn_blocking(app.runtime(), start));
  started.shares = co_await shares_in(app, workspace, &started.loaded.project_ids);
  // The first share that cannot be stopped ends the deletion, with the item's documents still in
  // place, so the command can be run again.
  auto stopped =
      co_await shares::unshare_each(app, std::move(started.shares), shares::UnshareFailure::stop);
  if (!stopped) co_return base::fail(base::error_text(stopped.error()));
  auto end = [&] { return end_item_delete(state, workspace, item, with_projects, started); };
  co_return co_await in_activity_turn(app, state, end);
}

boost::asio::awaitable<base::Status> delete_workspace(core::App& app, core::AppState& state,
                                                      std::int64_t workspace) {
  auto on_service = [&] { return delete_workspace_on_service(state, workspace); };
  // A refusal returns here with shares, history and keys untouched. Stopping the shares first
  // would lose them even when the service then declines.
  MONTARO_CO_TRY(auto name, co_await runtime::spawn_blocking(app.runtime(), on_service));
  // The workspace is gone on the service: from here on nothing fails.
  auto shares = co_await shares_in(app, workspace, nullptr);
  (void)co_await shares::unshare_each(app, std::move(shares), shares::UnshareFailure::go_on);
  auto forget = [&] { forget_workspace(state, workspace, name); };
  co_await runtime::spawn_blocking(app.runtime(), forget);
  co_return base::Status();
}

}  // namespace montaro::workspace
