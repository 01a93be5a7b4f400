/*
 * Checks a project in by comparing the database's digest with the one recorded at the last
 * check-in, and packing the copy only when they differ. check_in runs as a coroutine and sends the
 * file work (hashing, packing, removing the work folder) to blocking threads. pack_copy builds the
 * pack in a work folder of its own and hands that folder back inside Packed, so the pack file
 * lives until it has been placed. The local record is updated right after placing and again at the
 * end. The lock is changed between those two updates, and only when handing back.
 */
#include "app/checkout/check_in.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_work.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/relink.hpp"
#include "base/remove_tree.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/returning_record.hpp"
#include "app/checkout/versions/version_names.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/checkout/versions/version_place.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/user_error.hpp"
#include "app/resolve/project_copy.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "base/try.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// What the database file looked like before it was copied; none when it couldn't be read.
struct DbStamp {
  std::optional<fs::file_time_type> written;
  std::optional<std::uintmax_t> size;
  // A field that couldn't be read compares equal only to one that also couldn't be read, so a file
  // that becomes unreadable during the copy counts as changed.
  bool operator==(const DbStamp&) const = default;
};

// Uses the error_code overloads, so a missing or locked file gives an empty field instead of an
// exception. Each call sets ec anew, so a failed time doesn't discard the size.
DbStamp stamp_of(const fs::path& db) {
  DbStamp stamp;
  std::error_code ec;
  if (auto written = fs::last_write_time(db, ec); !ec) stamp.written = written;
  if (auto size = fs::file_size(db, ec); !ec) stamp.size = size;
  return stamp;
}

// Whole milliseconds since the clock's epoch, cut toward zero: 1.9996 s gives 1999. A clock set
// before the epoch gives 0, not a negative number.
std::int64_t now_ms(const base::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// Removes the folder and everything in it when the pack is done with, whatever the outcome.
class WorkFolder {
 public:
  // Takes ownership of the folder: from here on its path must belong to no one else, as the
  // destructor deletes the tree. Copying is disabled because a first copy going away would delete
  // the folder under the second.
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  ~WorkFolder() { (void)base::remove_tree_no_follow(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Packed {
  // Held by pointer because WorkFolder can't be moved, while Packed has to travel out through a
  // Result.
  std::unique_ptr<WorkFolder> work;  // holds the pack until it is placed
  fs::path pack;
  // SHA-256 of the pack file in hex, not of the database inside it.
  std::string digest;
};

// Copies the project with the project folders written the way other PCs read them, checks that
// nobody wrote the database meanwhile, and packs the copy: a file in the library's work folder.
base::Result<Packed> pack_copy(const fs::path& root, const fs::path& folder, Manifest manifest,
                               const resolve::RemapTable& folder_table, const CheckInHooks& hooks) {
  const fs::path db = folder / "Project.db";
  if (!has_project_db(folder)) return base::fail("there's no Resolve project at " + folder.string());
  if (resolve::project_db_in_use(folder)) {
    return base::fail(base::Error("the project is open in Resolve: close it first",
                                  LockError::copy_in_use));
  }
  // Must be taken before the copy starts, or a write during the copy would be in both stamps and
  // go unnoticed.
  const DbStamp before = stamp_of(db);
  MONTARO_TRY(fs::path work_path, make_work_folder(work_folders(root), "pack"));
  std::error_code ec;
  // A folder that already exists is no error here; only a real failure sets ec.
  fs::create_directory(work_path, ec);
  if (ec) return base::fail(base::Error("making " + work_path.string()).caused_by(ec.message()));
  // From here the folder has an owner, so each early return below also removes it.
  Packed packed{std::make_unique<WorkFolder>(work_path), work_path / "version.montaro-resolve", {}};
  const fs::path copy = work_path / "copy";
  resolve::CopyEdits edits;
  edits.remap = folder_table;
  MONTARO_TRY(auto report, resolve::make_project_copy(folder, copy, edits));
  (void)report;
  if (hooks.copied) hooks.copied(folder);
  // Two tests, because a program may have opened the project, written it and closed it again
  // during the copy: by then nothing holds it, but the time or size has moved. A table adding 64
  // KiB shows in the size even if the time stays within the clock's grain.
  if (resolve::project_db_in_use(folder) || stamp_of(db) != before) {
    return base::fail(base::Error(
        "the project changed while Montaro copied it (was it opened?); nothing was sent",
        LockError::copy_in_use));
  }
  // Read from the copy, so the manifest describes the very database that is packed.
  MONTARO_TRY(auto summary, resolve::project_summary(copy / "Project.db"));
  manifest.project_version = summary.project_version;
  MONTARO_TRY_VOID(write_version_pack(manifest, copy / "Project.db", packed.pack));
  (void)base::remove_tree_no_follow(copy);
  MONTARO_TRY(packed.digest, engine::blobs::sha256_file_hex(packed.pack));
  return packed;
}

}  // namespace

asio::awaitable<base::Result<CheckInResult>> check_in(core::App& app, std::int64_t workspace,
                                                      std::string project, bool hand_back,
                                                      CheckInHooks hooks) {
  MONTARO_CO_TRY(LibraryWork work, co_await begin_library_work(app, workspace, project));
  // state, root and view refer into work, which stays alive in the coroutine's frame until the
  // call ends.
  core::AppState& state = *work.state;
  const fs::path& root = work.root;
  const WorkspaceView& view = work.view;
  const std::string name = find_project_doc(view.docs, project);
  Local local = read_local_state(state, workspace, project);

  // The copy's changes stay in it whoever holds the project now; the record says why they
  // weren't checked in.
  const std::optional<Lock> found = find_lock(view, project);
  // Both cases end the call before any file is read: no lock at all, or a lock held by another
  // member, whose name goes in the message.
  if (!found || !found->mine) {
    const std::string why =
        !found ? name + " isn't checked out to you any more, so your changes weren't checked in. "
                        "They're still in your copy on this PC: open it to edit to check it out "
                        "again."
               : member_name(view.members, found->email) + " took " + name +
                     " over, so your changes weren't checked in. They're still in your copy on "
                     "this PC.";
    update_local_state(state, workspace, project, [&](Local& l) {
      l.checked_out = false;
      l.seen_open = false;
      l.error = why;
      return true;
    });
    co_return base::fail(why);
  }

  const fs::path folder =
      library_project_folder(root, view.name, name, local.folder_number.value_or(1));
  // Checks in order: a copy exists, Resolve doesn't hold it, then the hash. The in-use error
  // carries a code so that callers can tell it from lasting failures.
  auto hash_copy = [&]() -> base::Result<std::string> {
    if (!has_project_db(folder)) {
      return base::fail("There's no copy of " + name + " on this PC to check in.");
    }
    if (resolve::project_db_in_use(folder)) {
      return base::fail(base::Error(name + " is still open in Resolve: close it first (Resolve "
                                           "saves it as it closes).",
                                    LockError::copy_in_use));
    }
    auto digest = engine::blobs::sha256_file_hex(folder / "Project.db");
    if (!digest) return base::fail(digest.error().message());
    return digest;
  };
  // The lambda captures this frame by reference, which holds because the coroutine waits here
  // until it has finished.
  MONTARO_CO_TRY(const std::string db_digest,
                 co_await runtime::spawn_blocking(app.runtime(), hash_copy));

  CheckInResult result;
  std::string content_digest;
  // Equal digests mean this database is already in a version, so packing is skipped and
  // result.version stays empty.
  if (db_digest != local.db_sha) {
    auto remap = co_await workspace_remap_table(app, state, project, workspace);
    if (!remap) co_return base::fail(worded(state, std::move(remap).error()));
    Manifest manifest;
    manifest.name = name;
    manifest.resolve_version = resolve::resolve_version();
    manifest.saved_by = view.my_email;
    manifest.device = core::this_pc_name(state);
    manifest.saved_ms = now_ms(state.services().clock);
    auto pack = [&] { return pack_copy(root, folder, manifest, remap->folder_table, hooks); };
    auto packed = co_await runtime::spawn_blocking(app.runtime(), pack);
    if (!packed) {
      co_return base::fail(base::Error(
          "Montaro couldn't check " + name + " in: " + packed.error().full_text(),
          packed.error().code()));
    }
    // The pack file lies in the work folder, so that folder may only go once this has returned.
    auto placed = co_await place_version_file(app, state, workspace, view, project, packed->pack,
                                              packed->digest, std::string(k_pack_extension));
    {
      // Runs before placed is checked, so the folder goes on failure too, and deleting it doesn't
      // hold up the coroutine's thread.
      auto drop = [&] { packed->work.reset(); };
      co_await runtime::spawn_blocking(app.runtime(), drop);
    }
    if (!placed) co_return base::fail(std::move(placed).error());
    content_digest = packed->digest;
    // Recorded before anything else can fail: a retry then finds the database in a version
    // and places no second copy of it.
    local = update_local_state(state, workspace, project, [&](Local& l) {
      // base identifies the pack and db_sha the database; the next check-in compares against
      // db_sha.
      l.base = content_digest;
      l.db_sha = db_digest;
      return true;
    });
    core::log_activity(state, "project",
                       "Checked in " + name + ": version " + std::to_string(placed->number) + " (" +
                           placed->name + ")",
                       workspace, project);
    // Written before mark_returning below: if this fails, the call ends with the lock not yet
    // marked.
    if (hand_back) {
      auto record = [&] {
        return set_returning(state, workspace, project, placed->name, content_digest);
      };
      MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), record));
    }
    result.version = placed->name;
  }

  if (hand_back) {
    // With no new version there is nothing for others to wait for, so the lock is released at
    // once; otherwise it is marked with the version on its way.
    if (!result.version) {
      auto released = co_await release_lock(app, state, view, project, workspace);
      if (!released) co_return base::fail(std::move(released).error());
      // Any other successful outcome leaves released false and logs nothing.
      result.released = *released == Release::deleted;
      if (result.released) {
        core::log_activity(state, "project",
                           "Checked " + name + " back in: others can edit it now", workspace,
                           project);
      }
    } else {
      MONTARO_CO_TRY_VOID(co_await mark_returning(app, state, view, project, *result.version,
                                                    workspace, content_digest));
    }
  }
  // Reached only on success, so a failure above leaves seen_open and any earlier error as they
  // were, apart from a lost lock. Without hand_back, checked_out is untouched and the user keeps
  // the project.
  update_local_state(state, workspace, project, [&](Local& l) {
    if (hand_back) l.checked_out = false;
    l.seen_open = false;
    l.error.reset();
    l.ws_name = view.name;
    l.name = name;
    return true;
  });
  (void)state.events().emit("versions-changed", "null");
  co_return result;
}

}  // namespace montaro::checkout
