/*
 * Brings a version's pack from a checked file on this PC to an edited project copy in the library.
 * `verify_version_file` goes from a row to its share document, catalog item and file, and answers
 * with the open, hashed file. `peek_version` and `bring_version_in` then read that open file
 * through `held_path`, so verifying has to come first. `bring_version_in` works in scratch folders
 * until the new copy is complete and flushed, then sets the old copy aside and renames the new one
 * in. The project's `Local` record links one editable bring-in to the next: its `db_sha` shows
 * whether the copy was changed in between.
 */
#include "app/checkout/bring_in.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/working_folder_defaults.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/resolve/project_copy.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/share_db.hpp"
#include "base/ascii.hpp"
#include "base/beneath.hpp"
#include "base/error_domain.hpp"
#include "base/remove_tree.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// The work folders of one call, removed with everything in them however the call ends. A folder
// added stays where it is, so a reference to it holds until the end.
class BringScratch {
 public:
  BringScratch() = default;
  // Two objects with the same list would both remove the folders, the first while the second still
  // uses them.
  BringScratch(const BringScratch&) = delete;
  BringScratch& operator=(const BringScratch&) = delete;
  // A destructor can't report a failed removal, so the results are dropped. That also covers a
  // work folder that was renamed into the library and is no longer there.
  ~BringScratch() {
    for (const fs::path& folder : folders_) (void)base::remove_tree_no_follow(folder);
  }
  const fs::path& add(fs::path folder) { return folders_.emplace_back(std::move(folder)); }

 private:
  // A deque keeps references to its elements valid when it grows at the end; a vector would not.
  // `bring_version_in` still uses its first folder after adding the second.
  std::deque<fs::path> folders_;
};

// `err` goes in twice, as the error's code and as the system's text in the cause. Callers that do
// more work after the failed call save errno first and pass the saved number.
base::Error bring_os_error(std::string message, int err) {
  return std::move(
      base::Error(std::move(message), base::errno_code(err)).caused_by(base::os_error_text(err)));
}

// A link counts as not regular even when it points to a regular file, and so does a path whose
// status can't be read.
bool bring_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The link itself is looked at, so a dangling link counts as there: its name is taken all the
// same.
bool bring_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// errno values that mean "no such file here", as opposed to a file that can't be read.
bool bring_not_there(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// The regular file `name` in the folder open as `folder` (AT_FDCWD: a path), the last part not
// followed when it is a link; none when there is no such file; else the errno.
base::Expected<std::optional<base::UniqueFd>, int> open_version_at(int folder,
                                                                   const std::string& name) {
  // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; with it the open
  // returns and the type check below turns the FIFO away.
  base::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    // ELOOP is what O_NOFOLLOW gives when the last part is a link, so a link reads as no file
    // rather than as an error.
    if (bring_not_there(err)) return std::optional<base::UniqueFd>();
    return base::fail(err);
  }
  struct stat status {};
  // The type is asked of the open descriptor, not of the name, so it belongs to the very file that
  // is handed out.
  if (::fstat(fd.get(), &status) != 0) return base::fail(int{errno});
  if (!S_ISREG(status.st_mode)) return std::optional<base::UniqueFd>();
  return std::optional<base::UniqueFd>(std::move(fd));
}

// The folder of this PC's own share behind "share:<this device>:<share id>", as this PC's
// database records it: the document came through the service, so its folder path is not used.
std::optional<fs::path> own_version_share_folder(core::AppState& state, const std::string& doc_id,
                                                 std::int64_t my_device) {
  // For device 7, "share:7:3" has the prefix "share:7:" and leaves "3", so share 3 is looked up.
  // The closing colon keeps "share:70:3" from matching device 7.
  const std::string prefix = "share:" + std::to_string(my_device) + ":";
  if (!doc_id.starts_with(prefix)) return std::nullopt;
  const std::optional<std::int64_t> share =
      shares::parse_i64(std::string_view(doc_id).substr(prefix.size()));
  if (!share) return std::nullopt;
  auto connection = state.lock_database();
  auto folder = shares::share_folder(connection->db, *share);
  // A failed lookup and a share without a recorded folder both answer none, which the caller
  // treats as a file that isn't here.
  if (!folder || !*folder) return std::nullopt;
  return fs::path(**folder);
}

// The item's file below the folder, no part of the item's path followed when it is a link.
base::Expected<std::optional<base::UniqueFd>, int> open_version_beneath(
    const fs::path& folder, const std::string& relative) {
  auto top = base::open_folder(folder);
  if (!top) {
    if (bring_not_there(top.error())) return std::optional<base::UniqueFd>();
    return base::fail(top.error());
  }
  // "old/Ep 12 v1.montaro-resolve" splits into the parent "old" and the file name. The parent is
  // opened below `top` and the name below the parent, so no step goes back to a full path.
  const auto [parent, name] = base::split_parent(relative);
  auto below = base::open_folder_beneath(top->get(), parent);
  if (!below) {
    // A refused part of the path counts as missing, like a folder that isn't there; other errors
    // mean that the file may be here but can't be read.
    if (below.error().refused() || bring_not_there(below.error().err)) {
      return std::optional<base::UniqueFd>();
    }
    return base::fail(below.error().err);
  }
  return open_version_at(below->get(), std::string(name));
}

// Changes ASCII letters alone, whatever the locale, so a digest listed as "AB12" is stored as
// "ab12", the form in which files are hashed here.
std::string bring_lower_hex(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The working folders of a library copy's database, when it has some that read.
std::optional<std::map<std::uint64_t, std::string>> library_copy_working_folders(
    const fs::path& folder) {
  const fs::path db = folder / "Project.db";
  if (!bring_regular_file(db)) return std::nullopt;
  auto folders = resolve::project_working_folders(db);
  // An empty map counts as none, so that the caller goes on to its next source of folders.
  if (!folders || folders->empty()) return std::nullopt;
  return std::move(*folders);
}

// Flushes the new copy's database and folder, so that the move into place never publishes a
// copy whose content is still only in memory.
base::Status bring_flush_copy(const fs::path& folder) {
  // Two flushes are needed: the one of the file covers its content, the one of the folder covers
  // the entry that names it.
  for (const auto& [path, flags] :
       {std::pair{folder / "Project.db", O_RDONLY}, std::pair{folder, O_RDONLY | O_DIRECTORY}}) {
    base::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
      return base::fail(bring_os_error("flushing " + base::path_text(path.native()), errno));
    }
  }
  return {};
}

// Best effort: it runs after the rename, when the new copy is already in place, so a failure here
// doesn't fail the bring-in.
void bring_flush_folder(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

std::string resolve_version_mismatch(const std::string& pack, const std::string& mine) {
  return "This version was saved with DaVinci Resolve " + pack + ", and this PC has " + mine +
         ". Montaro only hands a project between the same Resolve version (others aren't tested "
         "yet): update Resolve so both PCs match.";
}

}  // namespace

// For descriptor 12 this is "/proc/self/fd/12". The name works only in this process and only while
// `file` is open, so the VersionFile must outlive whoever reads by it.
fs::path VersionFile::held_path() const {
  return fs::path("/proc/self/fd") / std::to_string(file.get());
}

base::Result<std::optional<VersionFile>> verify_version_file(core::AppState& state,
                                                             std::int64_t workspace,
                                                             const WorkspaceView& view,
                                                             const VersionRow& row) {
  // `doc` points into the caller's view and `item` below into `announcement`; both stay untouched
  // until the function returns.
  const server::Doc* doc = nullptr;
  for (const server::Doc& d : view.docs) {
    if (d.id == row.doc_id) {
      doc = &d;
      break;
    }
  }
  if (doc == nullptr) return std::optional<VersionFile>();
  auto announcement = shares::parse_share_announcement(doc->body);
  if (!announcement) return std::optional<VersionFile>();
  const shares::CatalogItem* item = nullptr;
  for (const shares::CatalogItem& i : announcement->catalog) {
    if (i.path == row.path) {
      item = &i;
      break;
    }
  }
  // The path comes from a shared document, so it is checked before it is joined to a folder: with
  // an absolute path on the right, `folder / path` would drop the folder altogether.
  if (item == nullptr || !engine::blobs::safe_relative_path(item->path)) {
    return std::optional<VersionFile>();
  }

  fs::path path;
  base::Expected<std::optional<base::UniqueFd>, int> opened = std::optional<base::UniqueFd>();
  // This PC's own shares are found through the folder in its database, files of other devices
  // through the places where this PC keeps them.
  if (doc->device_id.value == view.my_device) {
    const std::optional<fs::path> folder = own_version_share_folder(state, doc->id, view.my_device);
    if (!folder) return std::optional<VersionFile>();
    path = *folder / item->path;
    opened = open_version_beneath(*folder, item->path);
  } else {
    std::optional<fs::path> found =
        pulls::file_on_this_pc(state, workspace, doc->id, *announcement, *item);
    if (!found) return std::optional<VersionFile>();
    path = std::move(*found);
    opened = open_version_at(AT_FDCWD, path.string());
  }
  const std::string shown = base::path_text(path.native());
  if (!opened) {
    return base::fail("Montaro can't read " + shown + ": " + base::os_error_text(opened.error()));
  }
  if (!*opened) return std::optional<VersionFile>();

  // The descriptor moves into the result before the hashing, so the digest and later reads by
  // `held_path` concern the same open file. An early return closes it.
  VersionFile file{std::move(path), {}, std::move(**opened)};
  auto digest = engine::blobs::sha256_open_file_hex(file.file);
  if (!digest) return base::fail("Montaro can't read " + shown + ": " + digest.error().full_text());
  file.sha256 = std::move(*digest);
  if (!row.sha256.empty() && !base::same_ignoring_ascii_case(row.sha256, file.sha256)) {
    return base::fail(row.name + " on this PC differs from the shared one. Download it again.");
  }
  return std::optional<VersionFile>(std::move(file));
}

base::Result<VersionPeek> peek_version(const fs::path& root, const VersionFile& pack) {
  MONTARO_TRY(fs::path made, make_work_folder(work_folders(root), "peek"));
  BringScratch scratch;
  const fs::path& folder = scratch.add(std::move(made));
  VersionPeek peek;
  MONTARO_TRY(peek.manifest, read_version_pack(pack.held_path(), folder));
  MONTARO_TRY(peek.summary, resolve::project_summary(folder / "Project.db"));
  // Working folders that don't read leave the map empty instead of failing the peek; the manifest
  // and the summary are required.
  if (auto folders = resolve::project_working_folders(folder / "Project.db")) {
    peek.working_folders = std::move(*folders);
  }
  return peek;
}

base::Result<std::optional<fs::path>> bring_version_in(
    core::AppState& state, const fs::path& root, std::int64_t workspace, std::string_view project,
    const WorkspaceView& view, const VersionFile& pack, const VersionRow& row,
    const fs::path& destination, bool read_only, const resolve::RemapTable& remap,
    const BringInHooks& hooks) {
  using Outcome = base::Result<std::optional<fs::path>>;
  // Two wordings for two phases: `cant_read` while the pack is unpacked and checked, `cant_put`
  // from the in-use check on.
  const auto cant_read = [&](const base::Error& error) -> Outcome {
    return base::fail("Montaro can't read " + row.name + ": " + error.full_text());
  };
  const auto cant_put = [&](const base::Error& error) -> Outcome {
    return base::fail("Montaro couldn't put " + row.name + " in place: " + error.full_text());
  };
  // The copy is named after the project's document, not after the name inside the pack.
  const std::string name = find_project_doc(view.docs, project);

  // The pack is unpacked once, so the database that passed the checks is the one copied.
  BringScratch scratch;
  auto made_in = make_work_folder(work_folders(root), "in");
  if (!made_in) return cant_read(made_in.error());
  const fs::path& in = scratch.add(std::move(*made_in));
  auto manifest = read_version_pack(pack.held_path(), in);
  if (!manifest) return cant_read(manifest.error());
  const fs::path in_db = in / "Project.db";
  // The summary itself isn't needed here. Reading it is the check that the database opens and has
  // a known layout, and it comes before the database is used for anything else.
  if (auto summary = resolve::project_summary(in_db); !summary) return cant_read(summary.error());

  if (manifest->resolve_version) {
    const std::optional<std::string> mine = resolve::resolve_version();
    if (mine &&
        base::trim_white_space(*manifest->resolve_version) != base::trim_white_space(*mine)) {
      return base::fail(resolve_version_mismatch(*manifest->resolve_version, *mine));
    }
  }
  // Before anything is made or hashed: Resolve may be writing the copy.
  if (bring_exists(destination) && resolve::project_db_in_use(destination)) {
    return cant_put(base::Error("the project is open in Resolve on this PC: close it first"));
  }

  const Local local = read_local_state(state, workspace, project);
  std::optional<std::map<std::uint64_t, std::string>> folders =
      library_copy_working_folders(destination);
  // The destination's own folders come first, then those of the library copy that the record
  // names, then defaults made from the pack's. So a first read-only copy takes over the folders of
  // the editable one.
  if (!folders && !local.name.empty()) {
    folders = library_copy_working_folders(library_project_folder(root, local));
  }
  if (!folders) {
    auto own = resolve::project_working_folders(in_db);
    folders = default_working_folders(own ? *own : std::map<std::uint64_t, std::string>(), root,
                                      view.name, name);
  }

  // Changed: the copy's database isn't the one last put in place here. A copy not known to be in
  // a version is kept when set aside, whatever the record says.
  bool changed = false;
  AsideCopy aside_kind = AsideCopy::in_a_version;
  const fs::path destination_db = destination / "Project.db";
  if (bring_regular_file(destination_db)) {
    // A read-only copy has no entry in the record to compare with, so it keeps `in_a_version` and
    // never counts as changed.
    if (!read_only) {
      auto hash = engine::blobs::sha256_file_hex(destination_db);
      // With a recorded hash, an equal database is unchanged, and one that differs or can't be
      // hashed is changed and kept. With no recorded hash nothing is reported as changed, but the
      // copy is still marked to be kept.
      const bool differs = !hash || *hash != local.db_sha;
      changed = !local.db_sha.empty() && differs;
      if (local.db_sha.empty() || differs) aside_kind = AsideCopy::only_copy_of_changes;
    }
  } else if (bring_exists(destination)) {
    aside_kind = AsideCopy::only_copy_of_changes;  // not a copy of Montaro's
  }

  resolve::CopyEdits edits;
  edits.remap = remap;
  if (!folders->empty()) edits.working_folders = std::move(*folders);
  edits.new_name = core::safe_file_name(read_only ? name + " (read-only)" : name);
  // Triggers and views are SQL stored in the database that would run when something later writes
  // to or queries it, so the pack's own don't reach the library.
  edits.drop_triggers_and_views = true;

  auto made_ready = make_work_folder(work_folders(root), "ready");
  if (!made_ready) return cant_put(made_ready.error());
  const fs::path& ready = scratch.add(std::move(*made_ready));
  if (auto copied = resolve::make_project_copy(in, ready, edits); !copied) {
    return cant_put(copied.error());
  }
  // The flush comes before the old copy is touched, so a failure up to here leaves the old copy
  // where it is.
  if (auto flushed = bring_flush_copy(ready); !flushed) return cant_put(flushed.error());

  const fs::path parent = destination.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return cant_put(bring_os_error("can't create " + base::path_text(parent.native()), ec.value()));
  // Set aside as late as possible, since from here until the rename the destination has no copy.
  // `*aside` is empty when there was nothing to move.
  auto aside = set_project_aside(root, destination, aside_kind, state.services().clock);
  if (!aside) return cant_put(aside.error());

  if (hooks.before_move) hooks.before_move(ready, destination);
  // RENAME_NOREPLACE fails when something has appeared at the destination since the old copy left,
  // instead of replacing it.
  if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, because putting the old copy back makes system calls that can overwrite errno.
    const int err = errno;
    if (*aside) (void)put_aside_back(**aside, destination);
    return cant_put(
        bring_os_error("moving the new copy to " + base::path_text(destination.native()), err));
  }
  bring_flush_folder(parent);

  // Hashed after the edits, so this differs from the pack's database. The next editable bring-in
  // compares the copy with this value.
  auto new_hash = engine::blobs::sha256_file_hex(destination_db);
  if (!new_hash) return cant_put(new_hash.error());
  if (!read_only) {
    // A row without a digest is recorded under the hash of the file as read, so `base` has a value
    // either way.
    const std::string base = row.sha256.empty() ? pack.sha256 : bring_lower_hex(row.sha256);
    update_local_state(state, workspace, project, [&](Local& l) {
      l.ws_name = view.name;
      l.name = name;
      l.base = base;
      l.db_sha = *new_hash;
      l.error.reset();
      return true;
    });
  }
  // Only a copy known to be changed is answered. One set aside without a recorded hash is kept but
  // not reported.
  if (changed && *aside) return *aside;
  return std::optional<fs::path>();
}

}  // namespace montaro::checkout
