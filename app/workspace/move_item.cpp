/*
 * Moves a series or project in ordered steps: copy into the target, re-home this PC's shares and
 * announce them there, then delete from the source. plan_move decides what moves from the two
 * document lists before the first write, and the later steps all work from its MovePlan.
 * start_move begins a MoveStarted, the share-table job adds the moved shares to it, and
 * end_move_shares and end_move read it. Deletion comes after the copies and announcements, so a
 * failure before it leaves the source documents in place. move_item_to_workspace keeps this state
 * in its frame and awaits each step before the next.
 */
#include "app/workspace/move_item.hpp"

#include <algorithm>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/activity_jobs.hpp"
#include "app/workspace/change_item.hpp"
#include "app/workspace/item_lookup.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::workspace {

namespace {

using structure::k_project_prefix;
using structure::k_series_prefix;

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Membership goes by scope, not by document id: "note:1" scoped to "project:p2" travels with the
// series that holds p2. A document without a scope stays, so a true result also means that
// doc.scope may be dereferenced.
bool moves_with(const MovePlan& plan, const server::Doc& doc) {
  return doc.scope && contains(plan.scopes, *doc.scope);
}

// "activity:<this PC>" and "activity:<this PC>:<scope>": republished from the moved rows instead.
bool own_activity(const MovePlan& plan, const server::Doc& doc) {
  // The colon in the second test keeps device 7 from claiming "activity:70", which belongs to
  // another PC.
  const std::string own = legacy_activity_doc_id(std::to_string(plan.device));
  return doc.id == own || doc.id.starts_with(own + ":");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The body written into the target for one copied document.
std::string copied_body(const MovePlan& plan, const server::Doc& doc) {
  // plan.project is set for a single project's move only. In a series move the project documents
  // fall through to the last return and keep their series, which moves along with them. Here the
  // body is written anew from the parsed fields, so a field the source left out can appear with
  // its default.
  if (plan.project && doc.id == plan.item) {
    structure::ProjectDoc moved = *plan.project;
    moved.series = plan.target_series;
    return structure::write_project_doc(moved);
  }
  // The caller has already skipped this PC's own activity documents, so doc.device_id names
  // another PC, whose authorship would be lost once this PC writes the copy.
  if (doc.id.starts_with(k_activity_prefix)) {
    return keep_activity_authors(doc.body, doc.device_id.value);
  }
  return doc.body;
}

// The access parent a moved project gets in the target.
std::optional<std::string> target_parent(const MovePlan& plan) {
  // In a series move the projects stay under the series that moves. A lone project goes under the
  // chosen target series, and with none chosen the empty result is still sent, as a parent of
  // null.
  if (plan.is_series) return std::string(k_series_prefix) + plan.bare_id;
  if (plan.target_series) return std::string(k_series_prefix) + *plan.target_series;
  return std::nullopt;
}

// A share of this PC that moved: its id and folder as text.
struct MovedShare {
  std::int64_t id = 0;
  std::string folder;
};

base::Status move_project_folders(core::AppState& state, const MovePlan& plan, std::int64_t from,
                                  std::int64_t to) {
  for (const std::string& project : plan.projects) {
    // The database is taken anew for each project, so other work can get in between. A failure
    // returns at once and leaves the folders of earlier projects already moved.
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(places::move_project_folder(connection->db, from, to, project));
  }
  return {};
}

// One job of the share table: each moved share's row and entry together.
base::Result<std::vector<MovedShare>> move_local_shares(core::AppState& state,
                                                        core::ShareTable::Map& entries,
                                                        const MovePlan& plan, std::int64_t from,
                                                        std::int64_t to) {
  std::vector<MovedShare> out;
  for (auto& [id, entry] : entries) {
    // An entry counts only if it is in the source workspace and its project is among the moving
    // ones; an entry without a project is passed over.
    if (entry.workspace_id != from || !entry.project || !contains(plan.projects, *entry.project)) {
      continue;
    }
    {
      // The row goes first: if it can't be written, this entry still matches its row, though
      // shares handled earlier in the loop remain moved. The block gives the database back before
      // the entry is changed.
      auto connection = state.lock_database();
      MONTARO_TRY_VOID(shares::set_share_workspace(connection->db, id, to));
    }
    entry.workspace_id = to;
    // What was announced belongs to the source workspace, so the entry counts as not announced
    // until move_item_to_workspace announces it in the target.
    entry.announced_root.reset();
    entry.announced_doc.reset();
    // A folder name need not be valid UTF-8. This text is used for the label in the activity
    // entry, not to reach the folder, so replaced characters do no harm.
    out.push_back({id, base::lossy_utf8(entry.folder, base::Lossy::each_maximal_part)});
  }
  return out;
}

// The access parents and grants of the moved scopes left in the source; best effort.
void clear_source_access(const server::ApiClient& client, const MovePlan& plan,
                         server::WorkspaceId from) {
  // The documents are gone from the source by now, so a failure to read or write access ends or
  // skips this tidying without failing the move.
  auto access = server::get_access(client, from);
  if (!access) return;
  for (const std::string& project : plan.projects) {
    const std::string scope = std::string(k_project_prefix) + project;
    // Only a project that has a parent in the source costs a request.
    const bool linked = std::any_of(access->parents.begin(), access->parents.end(),
                                    [&](const server::ScopeParent& p) { return p.scope == scope; });
    if (linked) (void)server::put_scope_parent(client, from, scope, std::nullopt);
  }
  // Only entries equal to a moved scope: "deny:<scope>" entries stay.
  for (const server::Grant& grant : access->grants) {
    if (contains(plan.scopes, grant.scope)) {
      (void)server::put_grant(client, from, grant.user_id, grant.scope, false);
    }
  }
}

// What a move has done up to the announcing of the moved shares in the target.
struct MoveStarted {
  server::ApiClient client;
  std::string target_name;
  // The list as read at the start. end_move deletes from this list, so a document with a new id
  // that reaches the source in the meantime is left there rather than deleted uncopied.
  std::vector<server::Doc> source_docs;
  MovePlan plan;
  // Empty until the share-table job has run.
  std::vector<MovedShare> moved;
};

}  // namespace

// Nothing is written here, so a refusal leaves both workspaces untouched. The order of the checks
// is a rule of its own: it decides which sentence the user reads when several apply.
base::Result<MovePlan> plan_move(const std::vector<server::Doc>& source,
                                 const std::vector<server::Doc>& target, std::string_view item,
                                 const std::optional<std::string>& series,
                                 std::optional<std::int64_t> device) {
  const auto own = std::find_if(source.begin(), source.end(),
                                [&](const server::Doc& d) { return d.id == item; });
  if (own == source.end()) return base::fail(std::string(k_no_such_item));

  MovePlan plan;
  plan.item = std::string(item);
  if (item.starts_with(k_series_prefix)) {
    if (series) return base::fail(std::string(k_series_in_series));
    auto doc = structure::parse_series_doc(own->body);
    if (!doc) return base::fail(doc.error().text());
    plan.is_series = true;
    plan.bare_id = std::string(item.substr(k_series_prefix.size()));
    plan.label = "the series " + doc->name;
    // A project whose document doesn't read is not among these, so it neither moves nor gets a
    // scope in the plan.
    for (auto& [id, name] : structure::project_docs(source, plan.bare_id)) {
      plan.projects.push_back(std::move(id));
    }
  } else if (item.starts_with(k_project_prefix)) {
    auto doc = structure::parse_project_doc(own->body);
    if (!doc) return base::fail(doc.error().text());
    if (series) {
      const std::string wanted = std::string(k_series_prefix) + *series;
      // Only the id is looked for; the target series' body isn't parsed.
      if (std::none_of(target.begin(), target.end(),
                       [&](const server::Doc& d) { return d.id == wanted; })) {
        return base::fail(std::string(k_no_such_series));
      }
    }
    plan.bare_id = std::string(item.substr(k_project_prefix.size()));
    plan.label = "the project " + doc->name;
    plan.target_series = series;
    // Comes after the label, which reads doc->name: the value is moved out here.
    plan.project = std::move(doc).value();
    plan.projects.push_back(plan.bare_id);
  } else {
    return base::fail(std::string(k_not_an_item));
  }
  plan.scopes.push_back(plan.item);
  // For series s1 with p1 and p2 this gives "series:s1", "project:p1", "project:p2". A lone
  // project's item already is its "project:<id>", so adding its projects too would list it twice.
  if (plan.is_series) {
    for (const std::string& id : plan.projects) {
      plan.scopes.push_back(std::string(k_project_prefix) + id);
    }
  }

  // Needed from here on, to tell this PC's shares from those of other PCs.
  if (!device) return base::fail(std::string(k_sign_in_first));
  plan.device = *device;

  // Collected in full before refusing, so one answer names all the folders in the way. Such a
  // share lives in another PC's table and database, which this move can't change.
  std::vector<std::string> elsewhere;
  for (const server::Doc& doc : source) {
    if (doc.id.starts_with(documents::k_share_doc_prefix) && moves_with(plan, doc) &&
        doc.device_id.value != plan.device) {
      elsewhere.push_back(share_doc_folder_name(doc));
    }
  }
  if (!elsewhere.empty()) {
    return base::fail("Some folders in " + plan.label +
                      " are shared from another PC: " + joined(elsewhere, ", ") +
                      ". On that PC, stop sharing them or move them to the asset library, then try "
                      "again.");
  }
  // An unopened project might belong to a moved series; an unopened document of the items would
  // be lost.
  for (const server::Doc& doc : source) {
    if (doc.body.empty() && (moves_with(plan, doc) || doc.id.starts_with(k_project_prefix))) {
      return base::fail(std::string(k_cannot_open_all));
    }
  }
  return plan;
}

std::string keep_activity_authors(std::string_view body, std::int64_t writer) {
  auto entries = parse_activity_doc(body);
  if (!entries) return std::string(body);
  for (ActivityDocEntry& entry : *entries) {
    // An entry that already has a device was copied once before; overwriting it would credit the
    // PC that made that copy.
    if (!entry.device) entry.device = writer;
  }
  return write_activity_doc(*entries);
}

namespace {

// Blocking work (service requests, the database), like the step after the announcing. The moved
// shares follow, in a job of the share table.
base::Result<MoveStarted> start_move(core::AppState& state, std::int64_t from,
                                     std::string_view item, std::int64_t to,
                                     const std::optional<std::string>& series) {
  // Decided without a request, so this refusal comes even when the service can't be reached.
  if (from == to) return base::fail(std::string(k_same_workspace));
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(client));
  // A workspace that isn't listed and one with another role both give end(), and so the same
  // refusal.
  const auto owned = [&](std::int64_t id) {
    return std::find_if(workspaces.begin(), workspaces.end(), [&](const server::Workspace& w) {
      return w.id.value == id && w.role == server::WorkspaceRole::owner;
    });
  };
  const auto target = owned(to);
  if (owned(from) == workspaces.end() || target == workspaces.end()) {
    return base::fail(std::string(k_not_both_owned));
  }
  const std::string target_name = target->name;

  const server::WorkspaceId source_ws(from), target_ws(to);
  MONTARO_TRY(auto source_docs, documents::workspace_docs(client, source_ws));
  MONTARO_TRY(auto target_docs, documents::workspace_docs(client, target_ws));
  auto planned =
      plan_move(source_docs, target_docs, item, series, core::read_server_device_id(state));
  if (!planned) return base::fail(std::move(planned).error());
  MovePlan& plan = *planned;

  // moves_with makes *doc.scope valid here. A failed put ends the move with the copies made so far
  // left in the target and the source still whole.
  for (const server::Doc& doc : source_docs) {
    if (!moves_with(plan, doc) || own_activity(plan, doc)) continue;
    auto put =
        documents::put_workspace_doc(client, target_ws, doc.id, *doc.scope, copied_body(plan, doc));
    if (!put) return base::fail(std::move(put).error());
  }
  const std::optional<std::string> parent = target_parent(plan);
  // Sent for each project even when the parent is empty, so the target holds the plan's answer and
  // not an older link.
  for (const std::string& project : plan.projects) {
    MONTARO_TRY_VOID(server::put_scope_parent(client, target_ws,
                                              std::string(k_project_prefix) + project, parent));
  }

  MONTARO_TRY_VOID(move_project_folders(state, plan, from, to));
  return MoveStarted{client, target_name, std::move(source_docs), std::move(plan), {}};
}

// The labels of the moved shares the user named (not made for a project), for the entry.
std::vector<std::string> end_move_shares(core::AppState& state, const MoveStarted& started) {
  shares::emit_shares_changed(state);
  std::vector<std::string> named;
  for (const MovedShare& share : started.moved) {
    auto connection = state.lock_database();
    // A share made for a project folder moves like the others but is left out of the sentence.
    if (!shares::share_is_auto(connection->db, share.id))
      named.push_back(shares::folder_label(share.folder));
  }
  return named;
}

// One job on the activity strand up to the logged entry, so no publishing run writes from rows
// half moved or puts back a document being deleted. It hands the share table no job.
base::Status end_move(core::AppState& state, std::int64_t from, std::int64_t to,
                      const MoveStarted& started, const std::vector<std::string>& named) {
  const server::ApiClient& client = started.client;
  const MovePlan& plan = started.plan;
  const std::vector<server::Doc>& source_docs = started.source_docs;
  const server::WorkspaceId source_ws(from);
  {
    // The activity rows know a project by its bare id but a series by its full "series:<id>",
    // hence the two forms.
    std::vector<std::string> places = plan.projects;
    if (plan.is_series) places.push_back(plan.item);
    auto connection = state.lock_database();
    for (const std::string& place : places) {
      auto rehomed = core::move_place_activity(*connection, from, to, place);
      if (!rehomed) break;  // the rows stay where they were; the move goes on
    }
  }
  for (const server::Doc& doc : source_docs) {
    // Unlike the copying loop this one takes in own_activity too: those documents leave the source
    // without a copy, and their entries reach the target through the re-homed rows.
    if (!moves_with(plan, doc)) continue;
    MONTARO_TRY_VOID(documents::delete_workspace_doc(client, source_ws, doc.id));
  }
  clear_source_access(client, plan, source_ws);

  std::string text = "Moved " + plan.label + " to " + started.target_name;
  // No named folder adds nothing, one gives ", with its folder A", two give ", with its folders A,
  // B".
  if (named.size() == 1) text += ", with its folder " + named.front();
  if (named.size() > 1) text += ", with its folders " + joined(named, ", ");
  // Logged in the target, under the same two forms of place as the rows moved above.
  core::log_activity(state, "structure", text, to, plan.is_series ? plan.item : plan.bare_id);
  (void)state.events().emit("access-changed", "null");
  return {};
}

}  // namespace

boost::asio::awaitable<base::Status> move_item_to_workspace(
    core::App& app, core::AppState& state, std::int64_t from, std::string item, std::int64_t to,
    const std::optional<std::string>& series, const MoveHooks& hooks) {
  // The lambdas take this frame's variables by reference. That holds because each is awaited
  // before the coroutine goes on, and item is its own copy.
  auto start = [&] { return start_move(state, from, item, to, series); };
  MONTARO_CO_TRY(auto started, co_await runtime::spawn_blocking(app.runtime(), start));
  auto move_shares = [&](core::ShareTable::Map& entries) {
    return move_local_shares(state, entries, started.plan, from, to);
  };
  MONTARO_CO_TRY(started.moved, co_await app.share_table().run(std::move(move_shares)));
  if (hooks.sync_engine_access) co_await hooks.sync_engine_access(app);
  // Announced one after another, and before end_move deletes the source's share documents.
  for (const MovedShare& share : started.moved) co_await shares::announce_share(app, share.id);
  auto shares_done = [&] { return end_move_shares(state, started); };
  const std::vector<std::string> named = co_await runtime::spawn_blocking(app.runtime(), shares_done);
  auto end = [&] { return end_move(state, from, to, started, named); };
  co_return co_await in_activity_turn(app, state, end);
}

}  // namespace montaro::workspace
