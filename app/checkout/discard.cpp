/*
 * Discards in two stages: a blocking one sets the copy aside and clears the record, then a
 * coroutine gives the lock back and brings the newest pack in. A failure in the first stage
 * returns at once. A failure in the second does not undo the first, so the change event goes out
 * before the error is answered. The lambdas given to spawn_blocking capture locals by reference,
 * which works because each call is awaited in the frame that owns them.
 */
#include "app/checkout/discard.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/checkout/bring_in.hpp"
#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_work.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/relink.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/user_error.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The folder of this PC's copy: the one the project's record names; without a record, the plain
// folder of its names unless another project's record holds that one.
std::optional<fs::path> discarded_copy_folder(core::AppState& state, const fs::path& root,
                                              std::int64_t workspace, std::string_view project,
                                              const Local& local, std::string_view ws_name,
                                              std::string_view name) {
  // The recorded names win over the current ones: after a rename the copy still lies in the folder
  // it was claimed under.
  if (!local.name.empty()) return library_project_folder(root, local);
  const fs::path plain = library_project_folder(root, ws_name, name);
  for (const LocalEntry& entry : all_local_states(state)) {
    if (entry.workspace == workspace && entry.project == project) continue;
    // Different names can clean to the same folder name. Without this check, discarding a project
    // that has no record could set another project's copy aside.
    if (!entry.local.name.empty() && library_project_folder(root, entry.local) == plain) {
      return std::nullopt;
    }
  }
  return plain;
}

// A discarded copy whose database is not the one last put in place or checked in holds the
// only copy of its changes, and is kept until the user removes it.
AsideCopy discarded_kind(const fs::path& folder, const Local& local) {
  // Without a recorded hash nothing shows that the copy matches a version, so it counts as holding
  // changes.
  if (local.db_sha.empty()) return AsideCopy::only_copy_of_changes;
  auto hash = engine::blobs::sha256_file_hex(folder / "Project.db");
  // A database that can't be hashed also counts as holding changes. Keeping one copy too many
  // costs disk space, while the other answer would let pruning delete it later.
  return hash && *hash == local.db_sha ? AsideCopy::in_a_version : AsideCopy::only_copy_of_changes;
}

// Sets the copy aside and clears the record; the aside's path, none without a copy.
base::Result<std::optional<fs::path>> set_copy_aside(core::AppState& state, const fs::path& root,
                                                     std::int64_t workspace,
                                                     const std::string& project,
                                                     const WorkspaceView& view,
                                                     const std::string& name) {
  const Local local = read_local_state(state, workspace, project);
  const std::optional<fs::path> copy =
      discarded_copy_folder(state, root, workspace, project, local, view.name, name);
  // set_project_aside asks this again right before the move. Asking here first avoids hashing a
  // database that is in use and lets the message name the project.
  if (copy && resolve::project_db_in_use(*copy)) {
    return base::fail(name + " is open in Resolve: close it first.");
  }
  std::optional<fs::path> aside;
  if (copy) {
    auto moved =
        set_project_aside(root, *copy, discarded_kind(*copy, local), state.services().clock);
    // Returning before the record is touched keeps it describing a copy that is still in place.
    if (!moved) return base::fail(moved.error().message());
    aside = std::move(*moved);
  }
  // Runs even when there was no copy to move. The names and folder number are left as they are, so
  // a later claim under the same names starts from the same folder.
  update_local_state(state, workspace, project, [](Local& l) {
    l.base.reset();
    l.db_sha.clear();
    l.checked_out = false;
    l.seen_open = false;
    l.adopt = false;
    l.error.reset();
    return true;
  });
  return aside;
}

// Gives the lock back when it is this user's, then brings the newest pack in when it is here.
asio::awaitable<base::Status> give_back_and_bring_newest(
    core::App& app, core::AppState& state, const fs::path& root, std::int64_t workspace,
    const std::string& project, const WorkspaceView& view, const std::string& name) {
  // With no lock, or one held by somebody else, nothing is released and the newest version is
  // still brought in.
  if (const std::optional<Lock> lock = find_lock(view, project); lock && lock->mine) {
    auto released = co_await release_lock(app, state, view, project, workspace);
    if (!released) co_return base::fail(core::user_failure(state, std::move(released).error()));
  }

  auto list = [&] { return project_drp_files(state, workspace, view, project); };
  const std::vector<VersionRow> rows = co_await runtime::spawn_blocking(app.runtime(), list);
  const VersionRow* newest = nullptr;
  for (const VersionRow& row : rows) {
    // The first "folder" row is taken as the newest, so the order in which project_drp_files lists
    // the rows decides which version comes back.
    if (row.kind == "folder") {
      newest = &row;
      break;
    }
  }
  if (newest == nullptr) co_return base::Status();

  // `newest` points into `rows`, so `rows` must stay alive and unchanged until `bring` has
  // finished.
  auto verify = [&] { return verify_version_file(state, workspace, view, *newest); };
  MONTARO_CO_TRY(std::optional<VersionFile> pack,
                 co_await runtime::spawn_blocking(app.runtime(), verify));
  if (!pack) co_return base::Status();  // not on this PC: nothing is downloaded here

  // Fetched before `bring` because that lambda is a plain function on a blocking thread and can't
  // await.
  auto remap = co_await workspace_remap_table(app, state, project, workspace);
  if (!remap) co_return base::fail(core::user_failure(state, std::move(remap).error()));

  auto bring = [&]() -> base::Status {
    // Claimed anew with the current names, so after a rename the pack may land in another folder
    // than the one the old copy left.
    auto destination = claim_library_folder(state, root, workspace, project, view.name, name);
    if (!destination) {
      return base::fail("Montaro couldn't put " + newest->name +
                        " in place: " + destination.error().full_text());
    }
    MONTARO_TRY_VOID(bring_version_in(state, root, workspace, project, view, *pack, *newest,
                                      *destination, false, remap->share_table));
    return {};
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), bring);
}

}  // namespace

asio::awaitable<base::Result<std::optional<std::string>>> discard_changes(core::App& app,
                                                                          std::int64_t workspace,
                                                                          std::string project) {
  MONTARO_CO_TRY(LibraryWork work, co_await begin_library_work(app, workspace, project));
  core::AppState& state = *work.state;
  const fs::path& root = work.root;
  const WorkspaceView& view = work.view;
  const std::string name = find_project_doc(view.docs, project);

  auto set_aside = [&] { return set_copy_aside(state, root, workspace, project, view, name); };
  MONTARO_CO_TRY(const std::optional<fs::path> aside,
                 co_await runtime::spawn_blocking(app.runtime(), set_aside));

  // Must follow the set-aside: the old copy has to be out of the library folder before the pack is
  // put there.
  auto rest = co_await give_back_and_bring_newest(app, state, root, workspace, project, view, name);
  if (rest) {
    core::log_activity(state, "project",
                       "Discarded the changes to " + name + " on this PC and gave it back",
                       workspace, project);
  }
  // The copy and the record have changed however the rest went: the page looks again.
  (void)state.events().emit("versions-changed", "null");
  if (!rest) co_return base::fail(std::move(rest).error());
  if (!aside) co_return std::optional<std::string>();
  co_return std::optional<std::string>(base::path_text(aside->native()));
}

}  // namespace montaro::checkout
