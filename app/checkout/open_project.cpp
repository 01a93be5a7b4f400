/*
 * Brings a project's newest shared version into this PC's Resolve library and starts Resolve on
 * it. The opening first gathers what it needs to refuse early: the library's root, one view of the
 * workspace, the list of versions and the state of the lock. It then takes one of three paths: a
 * copy Resolve has open is left alone, an up-to-date copy is kept, and otherwise the newest pack
 * is checked, read and brought in. Lock changes are placed around these steps so that a failure or
 * a wait for downloads doesn't leave behind a lock this opening wrote. Notes, the local record,
 * the start of Resolve and the activity entry follow only after that.
 */
#include "app/checkout/open_project.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/checkout/bring_in.hpp"
#include "app/checkout/clip_notes.hpp"
#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_lock.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/relink.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The kind of every activity entry an opening writes, whether it is about notes or the opening
// itself.
constexpr const char* k_opening_activity = "resolve";

// What is known once every refusal has been passed.
struct Opening {
  std::string name;  // the project's display name
  std::vector<VersionRow> rows;
  // Points into `rows`, so `rows` must not be changed or replaced once this is set.
  const VersionRow* newest = nullptr;
  fs::path copy;
  // Found out once, before anything is changed. It decides whether the copy may be touched and is
  // later stored as `seen_open`, so it tells of the time before Resolve was started.
  bool in_use = false;
  bool needs_lock = false;
  // The lock is this user's own, on its way back: taken again only once the copy is in place,
  // so that a failed bring-in leaves the hand-back as it was.
  bool retaking = false;
};

// Step 8's refusals, and whether this opening must take the lock.
base::Status check_opening_lock(const WorkspaceView& view, std::string_view project,
                                const std::string& name, Opening& opening) {
  // There are four outcomes. With no lock, one must be taken. With the user's own lock, nothing is
  // needed unless it is on its way back, when it is retaken. Someone else's lock refuses the
  // opening, with a sentence that depends on whether their version is already on its way.
  const std::optional<Lock> lock = find_lock(view, project);
  if (!lock) {
    opening.needs_lock = true;
    return {};
  }
  if (lock->mine) {
    // Both flags get the same value: an own lock without `returning` leaves them false, so it is
    // not written again.
    opening.needs_lock = opening.retaking = lock->returning.has_value();
    return {};
  }
  const std::string holder = member_name(view.members, lock->email);
  if (lock->returning) {
    return base::fail(holder + " just checked " + name + " in, and " + *lock->returning +
                      " is on its way. You can open it to edit once it's listed here (usually "
                      "within a minute).");
  }
  return base::fail(holder + " is editing " + name + ". Open it read-only, or ask " + holder +
                    " to close it.");
}

// The reply of an opening that must wait for downloads.
OpenReply opening_needs_reply(OpenReply reply, OpenNeeds needs) {
  // The folder and project name stay in the reply, so the page can still say where the project
  // will be.
  reply.launch.reset();
  reply.kept.reset();
  reply.offline.clear();
  reply.needs = std::move(needs);
  return reply;
}

}  // namespace

std::vector<std::string> offline_media_paths(const std::vector<std::string>& outside) {
  std::vector<std::string> offline;
  for (const std::string& path : outside) {
    // "//server/share" is a network path, never this PC's own file.
    const bool local_absolute = path.size() > 1 && path[0] == '/' && path[1] != '/';
    // With an error code, a path that can't be examined doesn't throw. It counts as not a file and
    // is listed as offline.
    std::error_code ec;
    if (local_absolute && fs::is_regular_file(fs::path(path), ec)) continue;
    offline.push_back(path);
  }
  return offline;
}

std::optional<std::string> placed_notes_text(std::uint64_t placed) {
  if (placed == 0) return std::nullopt;
  // Only exactly one note takes the singular; zero has already left the function.
  const std::string notes = placed == 1 ? "1 note" : std::to_string(placed) + " notes";
  return "Put " + notes + " on the clips in Resolve";
}

// `project` is taken by value because a coroutine outlives the call that starts it, and a
// reference to the caller's string could dangle after the first wait. `app` is a reference and
// must live until the opening has finished. The local lambdas capture by reference, which works
// because each is awaited while this frame still exists.
asio::awaitable<base::Result<OpenReply>> open_library_project(core::App& app,
                                                              std::int64_t workspace,
                                                              std::string project, bool read_only) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  // This pointer keeps the state alive across every wait below; the plain reference alone would
  // not.
  std::shared_ptr<core::AppState> held_state = app.state();
  core::AppState& state = *held_state;
  auto require = [&] { return resolve::require_resolve_library(state); };
  MONTARO_CO_TRY(const fs::path root, co_await runtime::spawn_blocking(app.runtime(), require));

  base::AsyncMutex& library = library_lock(state);
  co_await library.async_lock(asio::use_awaitable);
  // Taken over right after the lock is acquired, so each early return below releases it.
  base::AsyncMutex::Guard held(library);

  auto read_view = [&] { return project_workspace_view(state, workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return base::fail(core::user_failure(state, std::move(viewed).error()));
  // The name, the versions and the refusals all come from this one view, so they can't contradict
  // each other.
  const WorkspaceView view = std::move(viewed).value();

  Opening opening;
  opening.name = find_project_doc(view.docs, project);
  const std::string& name = opening.name;
  auto list = [&] { return project_drp_files(state, workspace, view, project); };
  opening.rows = co_await runtime::spawn_blocking(app.runtime(), list);
  // The first row of kind "folder" is taken as the newest, which relies on the list being sorted
  // newest first. Rows of other kinds are skipped.
  const auto pack = std::find_if(opening.rows.begin(), opening.rows.end(),
                                 [](const VersionRow& row) { return row.kind == "folder"; });
  if (pack == opening.rows.end()) {
    co_return base::fail(name + " has no Resolve project in Montaro yet: start one first.");
  }
  opening.newest = &*pack;
  const VersionRow& newest = *opening.newest;
  // Read-only skips this check, so it works while somebody else is editing, and `needs_lock` stays
  // false.
  if (!read_only) MONTARO_CO_TRY_VOID(check_opening_lock(view, project, name, opening));

  OpenReply reply;
  const std::string ws_folder = core::safe_file_name(view.name);
  // For a workspace "Film" this is "Film", or "Film › Read-only".
  reply.folder = read_only ? ws_folder + " \u203a Read-only" : ws_folder;
  reply.project_name = core::safe_file_name(read_only ? name + " (read-only)" : name);
  auto place = [&]() -> base::Result<fs::path> {
    // Editing claims a folder for the project. Read-only works its folder out from the stored
    // number, or 1 if there is none, and claims nothing.
    if (!read_only) return claim_library_folder(state, root, workspace, project, view.name, name);
    const Local local = read_local_state(state, workspace, project);
    return read_only_project_folder(root, view.name, name, local.folder_number.value_or(1));
  };
  MONTARO_CO_TRY(opening.copy, co_await runtime::spawn_blocking(app.runtime(), place));
  auto in_use = [&] {
    // The database must exist before it is asked whether it is in use; a missing copy is simply
    // not in use.
    return has_project_db(opening.copy) && resolve::project_db_in_use(opening.copy);
  };
  opening.in_use = co_await runtime::spawn_blocking(app.runtime(), in_use);

  // Done before any lock is taken, so a failure here leaves the lock as it was. The table serves
  // twice: to sort the version's media and to find the clips for the notes.
  auto remapped = co_await workspace_remap_table(app, state, project, workspace);
  if (!remapped) co_return base::fail(core::user_failure(state, std::move(remapped).error()));
  const WorkspaceRemap remap = std::move(remapped).value();

  // False for read-only and for a lock the user already holds, so neither writes to the lock.
  const bool take = !read_only && opening.needs_lock;
  auto take_the_lock = [&]() -> asio::awaitable<base::Status> {
    // The lock records the newest pack's name as the version being edited.
    auto taken = co_await take_lock(app, state, workspace, project, newest.name, false);
    if (!taken) co_return base::fail(core::user_failure(state, std::move(taken).error()));
    co_return base::Status();
  };

  if (opening.in_use) {
    // A project Resolve has open already is neither refreshed nor marked.
    if (take) MONTARO_CO_TRY_VOID(co_await take_the_lock());
  } else {
    auto up_to_date = [&] {
      const Local local = read_local_state(state, workspace, project);
      // All conditions must hold: an editing copy with a database, a known base, and no newer
      // version than that base. A read-only copy never passes and is brought in anew each time.
      // Changes made on this PC don't matter here: a changed copy with the newest base is kept as
      // it is.
      return !read_only && has_project_db(opening.copy) && local.base &&
             newer_folder_version(opening.rows, local.base) == nullptr;
    };
    if (co_await runtime::spawn_blocking(app.runtime(), up_to_date)) {
      if (take) MONTARO_CO_TRY_VOID(co_await take_the_lock());
    } else {
      auto verify = [&] { return verify_version_file(state, workspace, view, newest); };
      MONTARO_CO_TRY(std::optional<VersionFile> file,
                     co_await runtime::spawn_blocking(app.runtime(), verify));
      // No file means the pack isn't on this PC yet. That is a reply asking for a download, not an
      // error, and no lock has been taken so far.
      if (!file) co_return opening_needs_reply(std::move(reply), OpenNeeds{newest, {}});

      // The pack is read before the lock is taken, so an unreadable version is refused without
      // touching the lock.
      auto peek = [&] { return peek_version(root, *file); };
      auto peeked = co_await runtime::spawn_blocking(app.runtime(), peek);
      if (!peeked) {
        co_return base::fail("Montaro can't read " + newest.name + ": " +
                             peeked.error().full_text());
      }
      // Media falls into two groups that matter here. Files that belong to a shared folder but
      // aren't here yet stop the opening, while paths outside every shared folder are only
      // reported as offline.
      resolve_files::MediaClassification media = resolve_files::classify_media_paths(
          peeked->summary.timeline_paths, peeked->summary.media_pool_paths, remap.places);
      if (!media.missing.empty()) {
        co_return opening_needs_reply(std::move(reply),
                                      OpenNeeds{std::nullopt, std::move(media.missing)});
      }
      auto offline = [&] { return offline_media_paths(media.outside); };
      reply.offline = co_await runtime::spawn_blocking(app.runtime(), offline);

      // A lock written fresh here is given up again when the version can't be brought in; the
      // user's own lock on its way back is never touched before the copy is in place.
      const bool fresh = take && !opening.retaking;
      // A fresh lock is taken before the copy is replaced, a returning one only afterwards.
      if (fresh) MONTARO_CO_TRY_VOID(co_await take_the_lock());
      auto bring = [&] {
        return bring_version_in(state, root, workspace, project, view, *file, newest, opening.copy,
                                read_only, remap.share_table);
      };
      auto brought = co_await runtime::spawn_blocking(app.runtime(), bring);
      if (!brought) {
        if (fresh) {
          auto give_up = [&] {
            return documents::delete_workspace_doc(server::session_client(state),
                                                   server::WorkspaceId{workspace},
                                                   lock_doc_id(project));
          };
          (void)co_await runtime::spawn_blocking(app.runtime(), give_up);
        }
        co_return base::fail(std::move(brought).error());
      }
      // A path is present only if something was set aside to make room for the new copy.
      if (*brought) reply.kept = base::path_text((*brought)->native());
      if (take && opening.retaking) MONTARO_CO_TRY_VOID(co_await take_the_lock());
    }

    // Reached by a copy just brought in and by one that was up to date, read-only ones included,
    // so notes written since the last opening get onto the clips.
    auto noted = co_await put_notes_on_clips(opening.copy, remap.places, project, root, state,
                                             workspace, app, read_only);
    // Notes are an extra: a failure is logged and the opening goes on. When no note was placed,
    // nothing is logged.
    if (!noted) {
      core::log_activity(
          state, k_opening_activity,
          "The notes couldn't be put on the clips in Resolve: " + noted.error().message(),
          workspace, project);
    } else if (const std::optional<std::string> text = placed_notes_text(*noted)) {
      core::log_activity(state, k_opening_activity, *text, workspace, project);
    }
  }

  // A read-only opening leaves the local record alone, since the record describes the editing
  // copy.
  if (!read_only) {
    auto record = [&] {
      update_local_state(state, workspace, project, [&](Local& l) {
        l.ws_name = view.name;
        l.name = name;
        l.checked_out = true;
        l.seen_open = opening.in_use;
        // An error left by an earlier attempt no longer applies once the project has been opened.
        l.error.reset();
        return true;
      });
    };
    co_await runtime::spawn_blocking(app.runtime(), record);
  }

  // Started only when the copy, its notes and the record are done, so Resolve doesn't have the
  // database open while they are being written.
  auto start = [] { return resolve::start_resolve(); };
  const resolve::ResolveLaunch launch = co_await runtime::spawn_blocking(app.runtime(), start);
  reply.launch = std::string(resolve::launch_word(launch));
  core::log_activity(
      state, k_opening_activity,
      "Opened " + name + " in Resolve" + (read_only ? " read-only" : " to edit (checked out)"),
      workspace, project);
  (void)state.events().emit("versions-changed", "null");
  co_return reply;
}

}  // namespace montaro::checkout
