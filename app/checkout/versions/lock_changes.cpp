/*
 * Changes the lock document of a project and what goes with it on this PC: the returning record,
 * the activity entries and the "versions-changed" event. The work is in blocking functions ending
 * in _now; the coroutines at the end check the project id and run them on the blocking pool.
 * Taking and giving back read a new workspace view and decide from the lock in it, while the other
 * steps use their caller's view. No step is undone when a later one fails, so the order inside
 * each function matters.
 */
#include "app/checkout/versions/lock_changes.hpp"

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/request_error.hpp"
#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;

// Files the lock under the project's scope, "project:p1" for p1. A failure keeps its error code,
// which take_lock_now needs to tell a lost race from other failures.
base::Status write_lock_doc(core::AppState& state, std::int64_t workspace, std::string_view project,
                            const LockBody& body) {
  auto put = documents::put_workspace_doc(server::session_client(state),
                                          server::WorkspaceId{workspace}, lock_doc_id(project),
                                          "project:" + std::string(project), write_lock_body(body));
  if (!put) return base::fail(std::move(put).error());
  return {};
}

// Doesn't look at who holds the lock: callers first establish that it is this user's, or that this
// user created the workspace.
base::Status delete_lock_doc(core::AppState& state, std::int64_t workspace,
                             std::string_view project) {
  return documents::delete_workspace_doc(server::session_client(state),
                                         server::WorkspaceId{workspace}, lock_doc_id(project));
}

// This user is a member with the role `owner`: the one who created the workspace.
bool owns_workspace(const WorkspaceView& view) {
  for (const server::Member& member : view.members) {
    if (base::same_ignoring_ascii_case(member.user.email, view.my_email) &&
        member.role == server::WorkspaceRole::owner) {
      return true;
    }
  }
  return false;
}

// Whether a refused write of the lock lost to another person's PC that wrote it first: the
// service answers that with a code of its own, which the client carries.
bool lost_the_lock(const base::Error& error) {
  return error.code() == server::RequestError::held_by_other;
}

void log_project_entry(core::AppState& state, const std::string& text, std::int64_t workspace,
                       std::string_view project) {
  core::log_activity(state, "project", text, workspace, std::string(project));
}

// The payload is the JSON text null: listeners learn that something changed, not what. The result
// is dropped because the lock has already been changed by the time this is called.
void emit_versions_changed(core::AppState& state) {
  (void)state.events().emit("versions-changed", "null");
}

// Takes the time at each call, so a lock that is written again in its returning form also gets a
// new time.
LockBody my_lock(core::AppState& state, const WorkspaceView& view,
                 std::optional<std::string> version, std::optional<std::string> returning) {
  return LockBody{view.my_email, core::this_pc_name(state), base::unix_ms(state.services().clock),
                  std::move(version), std::move(returning)};
}

// The steps themselves, blocking: each runs whole on the blocking pool.

base::Status put_lock_now(core::AppState& state, const WorkspaceView& view,
                          std::string_view project, const std::string& file_name,
                          std::int64_t workspace) {
  // With `returning` set, take_lock_now can later tell this lock from a plain hold and lets its
  // holder take the project again.
  return write_lock_doc(state, workspace, project, my_lock(state, view, file_name, file_name));
}

// Four cases: a plain hold of this user's ends at once; a returning one is overwritten; another
// person's lock is refused or deleted; a free project goes straight to the write. The last three
// share the write and its error handling below.
base::Status take_lock_now(core::AppState& state, std::int64_t workspace, std::string_view project,
                           const std::optional<std::string>& version, bool take_over) {
  MONTARO_TRY(const WorkspaceView view, project_workspace_view(state, workspace));
  const std::string name = find_project_doc(view.docs, project);
  const std::optional<Lock> lock = find_lock(view, project);
  bool retaking = false;
  if (lock && lock->mine) {
    // A plain hold stays as it is even when `version` names a newer file or the call comes from
    // another of the user's PCs.
    if (!lock->returning) return {};
    retaking = true;
  } else if (lock) {
    const std::string holder = member_name(view.members, lock->email);
    // Comes before the creator check, so the creator gets this refusal too and has to ask again
    // with `take_over`.
    if (!take_over) {
      return base::fail(base::Error(
          holder + " has " + name + " now. Ask them to send it back, or (creator) take it over.",
          LockError::held_by_other));
    }
    if (!owns_workspace(view)) {
      return base::fail(
          base::Error("Only the creator can take a project over.", LockError::not_creator));
    }
    // Has to come before the write, because the service refuses to replace another person's lock.
    // In between the project is free, so a third person can get in first; the write then fails and
    // is reported as taken_meanwhile.
    MONTARO_TRY_VOID(delete_lock_doc(state, workspace, project));
    log_project_entry(state, "Took " + name + " over from " + holder, workspace, project);
  }
  auto written =
      write_lock_doc(state, workspace, project, my_lock(state, view, version, std::nullopt));
  if (!written) {
    // The service's code becomes a LockError with its own sentence, distinct from
    // LockError::held_by_other above, which means the lock was already seen in the view. Other
    // failures go back unchanged.
    if (lost_the_lock(written.error())) {
      return base::fail(
          base::Error("Someone else took " + name + " a moment ago.", LockError::taken_meanwhile));
    }
    return written;
  }
  // Reached only once the write has succeeded, so a failed retake leaves the returning record in
  // place.
  if (retaking) {
    // Retaken before the version was listed: with the record gone, the check-out service won't
    // remove this fresh lock once it is.
    (void)clear_returning(state, workspace, project);
  } else {
    // After a takeover this is the second entry: "Took Ep 12 over from Bob", then this one.
    log_project_entry(state, "Took " + name + ": others see that you're working on it", workspace,
                      project);
  }
  emit_versions_changed(state);
  return {};
}

base::Result<Release> release_lock_now(core::AppState& state, const WorkspaceView& view,
                                       std::string_view project, std::int64_t workspace) {
  // A failed read of the record ends here, before the lock is touched. Otherwise a database
  // failure could delete the lock of a version that is still on its way.
  MONTARO_TRY(const auto record, read_returning(state, workspace, project));
  if (record) {
    // The file name comes from this PC's record, not from the lock document, which may have been
    // written by another of the user's PCs since.
    MONTARO_TRY_VOID(put_lock_now(state, view, project, record->file_name, workspace));
    return Release::kept_returning;
  }
  MONTARO_TRY_VOID(delete_lock_doc(state, workspace, project));
  return Release::deleted;
}

base::Status mark_returning_now(core::AppState& state, const WorkspaceView& view,
                                std::string_view project, const std::string& file_name,
                                std::int64_t workspace, std::string_view digest) {
  // The lock goes first: if its write fails, no new record is kept that would make a later
  // release_lock_now write a returning lock again.
  MONTARO_TRY_VOID(put_lock_now(state, view, project, file_name, workspace));
  MONTARO_TRY_VOID(set_returning(state, workspace, project, file_name, digest));
  log_project_entry(state,
                    file_name + " is on its way: others can edit " +
                        find_project_doc(view.docs, project) + " once it's listed for them",
                    workspace, project);
  emit_versions_changed(state);
  return {};
}

base::Status give_back_now(core::AppState& state, std::int64_t workspace,
                           std::string_view project) {
  MONTARO_TRY(const WorkspaceView view, project_workspace_view(state, workspace));
  const std::optional<Lock> lock = find_lock(view, project);
  if (!lock) return {};
  if (lock->mine) {
    MONTARO_TRY(const Release released, release_lock_now(state, view, project, workspace));
    if (released == Release::kept_returning) {
      // The project is still held, so there is no "Handed … back" entry, but the lock was written
      // anew and listeners are told.
      emit_versions_changed(state);
      return {};
    }
  } else {
    // The creator's way skips release_lock_now: the returning record on this PC is about this
    // user's own version and must not keep another person's lock alive.
    if (!owns_workspace(view)) {
      return base::fail(
          base::Error(member_name(view.members, lock->email) +
                          " has this project; only they (or the creator) can hand it back.",
                      LockError::not_holder));
    }
    MONTARO_TRY_VOID(delete_lock_doc(state, workspace, project));
  }
  // Both ways that get here have deleted the lock document.
  log_project_entry(state, "Handed " + find_project_doc(view.docs, project) + " back", workspace,
                    project);
  emit_versions_changed(state);
  return {};
}

}  // namespace

asio::awaitable<base::Status> take_lock(core::App& app, core::AppState& state,
                                        std::int64_t workspace, std::string project,
                                        std::optional<std::string> version, bool take_over) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // The lambda refers to the coroutine's own parameters. They live in its frame until the wait is
  // over, so the pool's thread can read them.
  auto take = [&] { return take_lock_now(state, workspace, project, version, take_over); };
  co_return co_await runtime::spawn_blocking(app.runtime(), take);
}

asio::awaitable<base::Result<Release>> release_lock(core::App& app, core::AppState& state,
                                                    const WorkspaceView& view, std::string project,
                                                    std::int64_t workspace) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // `view` is only a reference here, unlike `project`, so the pool's thread reads the caller's
  // object.
  auto release = [&] { return release_lock_now(state, view, project, workspace); };
  co_return co_await runtime::spawn_blocking(app.runtime(), release);
}

asio::awaitable<base::Status> mark_returning(core::App& app, core::AppState& state,
                                             const WorkspaceView& view, std::string project,
                                             std::string file_name, std::int64_t workspace,
                                             std::string digest) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  auto mark = [&] {
    return mark_returning_now(state, view, project, file_name, workspace, digest);
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), mark);
}

asio::awaitable<base::Status> put_lock(core::App& app, core::AppState& state,
                                       const WorkspaceView& view, std::string project,
                                       std::string file_name, std::int64_t workspace) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // Leaves the returning record as it is; a caller that needs one kept uses mark_returning.
  auto put = [&] { return put_lock_now(state, view, project, file_name, workspace); };
  co_return co_await runtime::spawn_blocking(app.runtime(), put);
}

asio::awaitable<base::Status> give_back_project(core::App& app, core::AppState& state,
                                                std::int64_t workspace, std::string project) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // Takes no view from the caller, since the step reads a new one before it decides whose lock it
  // is.
  auto give_back = [&] { return give_back_now(state, workspace, project); };
  co_return co_await runtime::spawn_blocking(app.runtime(), give_back);
}

}  // namespace montaro::checkout
