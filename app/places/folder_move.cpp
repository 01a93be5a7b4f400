/*
 * Moves a folder to a new place and leaves a folder link at the old one, so old paths keep
 * working. move_folder_with_links checks how the two places relate and picks the way: rename_move
 * when the new place is missing or empty on the same file system, otherwise copy_move, which also
 * takes over when the rename turns out to cross devices. copy_move compares, copies, sets the old
 * folder aside, links, catches up with late changes and only then deletes. Until the link stands a
 * failure is undone; after that both sides are kept. The hooks run at named points and can make a
 * step fail there.
 */
#include "app/places/folder_move.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/adapted_texts.hpp"
#include "app/places/detail/folder_paths.hpp"
#include "base/error_domain.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/folder_link.hpp"
#include "platform/platform.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

// Without a hook the step simply goes on. A failure from the hook takes the place of the step's
// own result, so it runs through the same undo path.
base::Status at(const MoveHooks& hooks, MovePoint point, std::string_view relative = {}) {
  return hooks.at ? hooks.at(point, relative) : base::Status();
}

using detail::normal_path;
using detail::within;

// The path with its links resolved as far as it exists; the lexical form when even that fails.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  // Both results are normalised, so they can be compared with each other and given to `within`.
  return ec ? normal_path(path) : normal_path(real);
}

// The last words of a failure, the system's own text where there is one.
std::string system_words(const base::Error& error) {
  return error.causes().empty() ? error.message() : error.causes().back();
}

// Follows links: a link whose target is gone counts as absent.
bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Looks at the entry itself, so a dangling link still counts as something occupying the name. The
// copy steps use this one to keep from writing over it.
bool exists_own(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Tells whether a file changed between its copying and the setting aside of its folder. Renaming a
// folder alters neither size nor modification time of the files in it, so stamps from before and
// after compare.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

base::Result<FileStamp> stamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return base::fail(base::errno_error("read " + file.string(), errno));
  return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Used where the old folder couldn't be renamed. The text promises that nothing was moved, so a
// caller has to put back what it did to the new place: rename_move recreates the empty folder,
// copy_move undoes its copies.
base::Error in_use(const fs::path& folder, const base::Error& cause) {
  return base::Error("a file in " + folder.string() +
                     " is in use (close DaVinci Resolve and other programs): " +
                     system_words(cause) + ". Nothing was moved");
}

// Removes the copies this move made and the folders below `new_folder` they leave empty; a
// failure also climbs from `failed_at`, whose folders may have been made for it. The new folder
// and the folders above it that the move made go too, when nothing else is in them.
void undo(const std::vector<fs::path>& created, const std::optional<fs::path>& failed_at,
          const fs::path& new_folder, const fs::path& existed_before) {
  std::error_code ec;
  // Goes upwards from a file's folder and stops below `new_folder`. Removing a folder that still
  // holds something fails, and that ends the climb: with `New/a/b/f` gone, `b` goes and then `a`,
  // unless `a` has another file.
  auto climb = [&](fs::path folder) {
    while (folder != new_folder && within(folder, new_folder)) {
      if (!fs::remove(folder, ec) || ec) break;
      folder = folder.parent_path();
    }
  };
  for (const fs::path& file : created) {
    fs::remove(file, ec);
    climb(file.parent_path());
  }
  // The failed file is not in `created`, but folders may have been made for it before it failed.
  if (failed_at) climb(failed_at->parent_path());
  // With `/x` existing and `/x/a/b` as the new folder, `b` and `a` are removed and `/x` stays. If
  // the new folder existed before the move, both are the same path and the loop does nothing.
  for (fs::path folder = new_folder; folder != existed_before && within(folder, existed_before);
       folder = folder.parent_path()) {
    if (!fs::remove(folder, ec) || ec) break;
  }
}

// The nearest folder at or above `path` that exists.
fs::path existing_at_or_above(fs::path path) {
  // The root is its own parent, which ends the climb there.
  while (!exists_following(path) && path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
  }
  return path;
}

// Counts after a rename, when the folder is already in its new place: a file whose size can't be
// read still counts, with no bytes, instead of failing the move.
base::Result<MovedFiles> count_files(const fs::path& folder) {
  MONTARO_TRY(auto files, engine::blobs::walk_folder_files(folder));
  MovedFiles moved;
  for (const engine::blobs::WalkEntry& file : files) {
    ++moved.files;
    std::error_code ec;
    const auto size = fs::file_size(file.full, ec);
    if (!ec) moved.bytes += size;
  }
  return moved;
}

// Outcome of the rename step: moved, or no rename possible here (another file system after all).
enum class Renamed { yes, other_file_system };

// `new_existed` means an empty folder stands at the new place. It has to go, as the rename doesn't
// replace anything, and is made again on failure. Answering other_file_system leaves the old
// folder untouched, so copy_move can start from there.
base::Result<Renamed> rename_move(const fs::path& old_folder, const fs::path& new_folder,
                                  bool new_existed, const MoveHooks& hooks) {
  std::error_code ec;
  if (new_existed) {
    // Removes only an empty folder: if something was put in it since it was listed, this fails and
    // nothing is lost.
    if (!fs::remove(new_folder, ec) || ec) {
      return base::fail(base::errno_error("remove " + new_folder.string(), ec.value()));
    }
  }
  if (!new_folder.has_parent_path() || new_folder.parent_path() == new_folder) {
    return base::fail("not a folder");
  }
  fs::create_directories(new_folder.parent_path(), ec);
  if (ec)
    return base::fail(base::errno_error("create " + new_folder.parent_path().string(), ec.value()));
  base::Status renamed = at(hooks, MovePoint::rename);
  if (renamed) renamed = platform::rename_no_replace(old_folder, new_folder);
  if (!renamed) {
    if (new_existed) fs::create_directory(new_folder, ec);
    // A bind mount shares the device number but not the rename: copy instead.
    if (renamed.error().code() == std::errc::cross_device_link) return Renamed::other_file_system;
    return base::fail(in_use(old_folder, renamed.error()));
  }
  base::Status linked = at(hooks, MovePoint::link);
  if (linked) linked = make_folder_link(old_folder, new_folder);
  if (!linked) {
    // Without a link the old path would lead nowhere, so the folder goes back. If that fails too,
    // it stays at the new place and the error of the way back is the one reported.
    auto back = platform::rename_no_replace(new_folder, old_folder);
    if (!back) return base::fail(std::move(back).error().context("put the folder back"));
    if (new_existed) fs::create_directory(new_folder, ec);
    return base::fail(std::move(linked).error());
  }
  return Renamed::yes;
}

// `created` lists only files this move wrote, so undoing leaves alone those that were there
// before. `moved` holds, by relative path, the source's stamp for each file whose content is at
// the new place, copied or found there.
struct CopyState {
  std::vector<fs::path> created;
  std::map<std::string, FileStamp> moved;
};

base::Result<MovedFiles> copy_move(const fs::path& old_folder, const fs::path& new_folder,
                                   const MoveHooks& hooks) {
  std::error_code ec;
  // Taken before anything is made, because it is the limit up to which undo may remove folders.
  const fs::path existed_before = existing_at_or_above(new_folder);
  MONTARO_TRY(auto files, engine::blobs::walk_folder_files(old_folder));

  // Nothing is written before every file already at the new place was found to be the same.
  std::set<std::string> already_there;
  for (const engine::blobs::WalkEntry& file : files) {
    const fs::path target = new_folder / file.relative;
    if (!exists_own(target)) continue;
    // A dangling link or a folder in the file's place is a conflict; a link to a regular file is
    // judged by what it leads to.
    bool conflict = !fs::is_regular_file(fs::status(target, ec));
    if (!conflict) {
      MONTARO_TRY(auto theirs, stamp(target));
      MONTARO_TRY(auto ours, stamp(file.full));
      // Sizes first: files of 10 and 12 bytes differ without reading either, and only equal sizes
      // are worth two hashes.
      conflict = theirs.size != ours.size;
    }
    if (!conflict) {
      MONTARO_TRY(auto theirs, engine::blobs::sha256_file_hex(target));
      MONTARO_TRY(auto ours, engine::blobs::sha256_file_hex(file.full));
      conflict = theirs != ours;
    }
    if (conflict) {
      return base::fail(file.relative +
                        " is in both folders with different contents. Nothing was moved");
    }
    already_there.insert(file.relative);
  }

  CopyState state;
  // The way out for every failure from here until the link stands; later ones return directly and
  // undo nothing.
  auto give_up = [&](base::Error error, std::optional<fs::path> failed_at = std::nullopt) {
    undo(state.created, failed_at, new_folder, existed_before);
    return base::fail(std::move(error));
  };
  for (const engine::blobs::WalkEntry& file : files) {
    // The stamp must come before the copy. A write during or after copying then leaves the source
    // with another stamp, and the pass over `aside` picks the file up again.
    auto before = stamp(file.full);
    if (!before) return give_up(std::move(before).error());
    if (already_there.contains(file.relative)) {
      state.moved[file.relative] = *before;
      continue;
    }
    const fs::path target = new_folder / file.relative;
    // Looked up again, since the file may have come after the first pass.
    if (exists_own(target)) {
      return give_up(base::Error(file.relative +
                                 " appeared in the new folder while moving. Nothing was moved"));
    }
    auto copied = copy_file_checked(file.full, target, file.relative, AtCopy::keep, hooks);
    if (!copied) return give_up(std::move(copied).error(), target);
    state.created.push_back(target);
    state.moved[file.relative] = *before;
  }
  // Folders come only with their files: an old folder without any still gets its new one, so
  // the link leads somewhere.
  fs::create_directories(new_folder, ec);
  if (ec) return give_up(base::errno_error("create " + new_folder.string(), ec.value()));

  // A sibling name, `/m/Old` becoming `/m/Old.montaro-moving`, so the rename stays in the same
  // parent folder and frees the old name for the link. An entry already having that name makes the
  // rename fail.
  fs::path aside = old_folder.parent_path() / (old_folder.filename().string() + ".montaro-moving");
  base::Status set_aside = at(hooks, MovePoint::temporary_rename);
  if (set_aside) set_aside = platform::rename_no_replace(old_folder, aside);
  if (!set_aside) return give_up(in_use(old_folder, set_aside.error()));
  base::Status linked = at(hooks, MovePoint::link);
  if (linked) linked = make_folder_link(old_folder, new_folder);
  if (!linked) {
    base::Error error = std::move(linked).error();
    // The folder must not stay under its moving name unsaid.
    if (!platform::rename_no_replace(aside, old_folder)) {
      error = std::move(error).caused_by("the folder is left at " + aside.string());
    }
    return give_up(std::move(error));
  }

  // From here the link stands and programs may write through it into the new folder: a failure
  // keeps both sides rather than risk what they wrote.
  MONTARO_TRY(auto left, engine::blobs::walk_folder_files(aside));
  const std::set<fs::path> created(state.created.begin(), state.created.end());
  // Catches up with files written between their copying and the setting aside. An unchanged stamp
  // is skipped; a new file is copied; a changed one replaces the copy this move made. If the file
  // at the new place isn't this move's, the move stops with both versions kept.
  for (const engine::blobs::WalkEntry& file : left) {
    MONTARO_TRY(auto now, stamp(file.full));
    auto known = state.moved.find(file.relative);
    if (known != state.moved.end() && known->second == now) continue;
    const fs::path target = new_folder / file.relative;
    const bool ours = created.contains(target);
    if (exists_own(target) && !ours) {
      return base::fail(
          file.relative +
          " changed while moving. The new folder is in use, and the old files are kept in " +
          aside.string());
    }
    MONTARO_TRY_VOID(copy_file_checked(file.full, target, file.relative,
                                       ours ? AtCopy::replace : AtCopy::keep, hooks));
    // The new stamp also corrects the size that goes into the total.
    state.moved[file.relative] = now;
  }

  // Links inside the folder are carried as links; what they lead to stays where it is.
  fs::recursive_directory_iterator it(aside, ec);
  // The iterator doesn't descend into linked folders by default, so only the links themselves are
  // met.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code own_ec;
    if (!it->is_symlink(own_ec) || own_ec) continue;
    auto target = platform::link_target(it->path());
    if (!target || !*target) continue;
    const fs::path place = new_folder / it->path().lexically_relative(aside);
    // Whatever already has the name at the new place stays.
    if (exists_own(place)) continue;
    std::error_code mk;
    fs::create_directories(place.parent_path(), mk);
    (void)platform::create_link(place, **target);
  }

  // The copies reach the disk before the only other copy goes.
  auto synced = engine::blobs::sync_file_system(new_folder);
  // Deletes links as links, without touching what they lead to, and runs only once the sync
  // succeeded.
  if (synced) fs::remove_all(aside, ec);
  if (!synced || ec) {
    return base::fail(
        "moved and linked, but the old copies in " + aside.string() +
        " couldn't all be removed: " + (synced ? ec.message() : base::error_text(synced.error())));
  }
  MovedFiles moved;
  // Files that were already the same at the new place count as moved too.
  for (const auto& [relative, stamp] : state.moved) {
    ++moved.files;
    moved.bytes += stamp.size;
  }
  return moved;
}

}  // namespace

// A made link is followed to see that it reaches a folder, and taken away again if not. That
// matters to both movers: on failure they rename the old folder back to this very name, and the
// rename doesn't replace an entry there.
base::Status make_folder_link(const fs::path& link, const fs::path& target) {
  auto made = platform::create_link(link, target);
  std::string reason;
  if (!made) {
    reason = system_words(made.error());
  } else if (std::error_code ec; !fs::is_directory(link, ec)) {
    fs::remove(link, ec);  // the link itself; nothing it may lead to
    reason = "it doesn't lead to a folder";
  } else {
    return {};
  }
  return base::fail(base::fill(core::k_link_not_made, {link.string(), reason}));
}

// Copies under a temporary name beside the target, compares hashes, and only then gives the file
// its real name, so a half-written file never appears under it. Answers the size of the placed
// copy.
base::Result<std::uint64_t> copy_file_checked(const fs::path& source, const fs::path& copy,
                                              std::string_view relative, AtCopy at_copy,
                                              const MoveHooks& hooks) {
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return base::fail(base::errno_error("create " + copy.parent_path().string(), ec.value()));
  // Hashed before copying, so a source that changes meanwhile shows up as a mismatch.
  MONTARO_TRY(auto digest, engine::blobs::sha256_file_hex(source));
  // A name of its own length, so a long file name never makes it too long.
  const fs::path temp = copy.parent_path() / (".montaro-copy-" + platform::random_hex(4));
  auto drop_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  base::Status copied = at(hooks, MovePoint::copy, relative);
  if (copied) {
    fs::copy_file(source, temp, fs::copy_options::none, ec);
    fs::file_time_type written;
    // The copy keeps the source's modification time instead of the time of the move.
    if (!ec) written = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(temp, written, ec);
    if (ec) copied = base::fail(base::errno_error(ec.message(), ec.value()));
  }
  if (!copied) {
    drop_temp();
    return base::fail(
        base::Error("copy " + source.string()).caused_by(system_words(copied.error())));
  }
  // Reads the temporary file back, so the comparison covers what was written rather than what was
  // meant to be.
  auto check = engine::blobs::sha256_file_hex(temp);
  if (!check) {
    drop_temp();
    return base::fail(std::move(check).error());
  }
  if (*check != digest || !at(hooks, MovePoint::check, relative)) {
    drop_temp();
    return base::fail("the copy of " + std::string(relative) +
                      " doesn't match (SHA-256); nothing was removed");
  }
  // Both ways rename within one folder. `replace` overwrites the present copy in one step, as
  // POSIX rename does; `keep` refuses when the name is taken, which closes the gap between the
  // caller's check and this point.
  base::Status placed =
      at_copy == AtCopy::replace
          ? (::rename(temp.c_str(), copy.c_str()) == 0
                 ? base::Status()
                 : base::fail(base::errno_error("rename " + temp.string(), errno)))
          : platform::rename_no_replace(temp, copy);
  if (!placed) {
    drop_temp();
    if (placed.error().code() == std::errc::file_exists) {
      return base::fail(std::string(relative) +
                        " appeared in the new folder while moving. Nothing was moved");
    }
    return base::fail(std::move(placed).error());
  }
  MONTARO_TRY(auto size, stamp(copy));
  return size.size;
}

base::Result<MovedFiles> move_folder_with_links(const fs::path& old_given,
                                                const fs::path& new_given, const MoveHooks& hooks) {
  const fs::path old_folder = normal_path(old_given);
  const fs::path new_folder = normal_path(new_given);
  // Compared both as written and with links resolved: if `/l` is a link to `/m/Old`, then `/l/Sub`
  // lies inside the old folder although the texts share nothing.
  const fs::path old_real = resolved(old_folder);
  // The new place itself may be a link that goes away first: only what leads to it counts.
  const fs::path new_real = resolved(new_folder.parent_path()) / new_folder.filename();
  if (within(new_real, old_real) || within(old_real, new_real) || within(new_folder, old_folder) ||
      within(old_folder, new_folder)) {
    return base::fail("one folder is inside the other");
  }

  // A link at the new place is accepted only if it leads back to the old folder; it is then
  // removed to make room. A link to anywhere else is refused, as moving would write into that
  // other folder.
  MONTARO_TRY(auto link, platform::link_target(new_folder));
  if (link) {
    fs::path target = *link;
    // A relative target counts from the folder the link is in: `/m/New` holding `Old` means
    // `/m/Old`.
    if (target.is_relative()) target = new_folder.parent_path() / target;
    const bool to_old = normal_path(target) == old_folder || resolved(target) == old_real;
    if (!to_old) return base::fail(new_folder.string() + " is a link to another folder");
    std::error_code ec;
    if (!fs::remove(new_folder, ec) || ec) {
      return base::fail(
          base::Error("remove the old link at the new place").caused_by(ec.message()));
    }
  }

  std::error_code ec;
  const bool new_exists = exists_following(new_folder);
  bool copy = false;
  if (new_exists) {
    fs::directory_iterator listing(new_folder, ec);
    if (ec) return base::fail(base::errno_error("list " + new_folder.string(), ec.value()));
    // Any entry in the new folder rules out a rename, and the two folders are merged by copying.
    copy = listing != fs::directory_iterator();
  }
  if (!copy) {
    // The nearest folder that exists stands for the new place's file system.
    MONTARO_TRY(auto same,
                engine::blobs::same_volume(old_folder, existing_at_or_above(new_folder)));
    copy = !same;
  }
  if (!copy) {
    MONTARO_TRY(auto renamed, rename_move(old_folder, new_folder, new_exists, hooks));
    if (renamed == Renamed::yes) return count_files(new_folder);
  }
  // Reached for a new folder with something in it, for another file system, and after a rename
  // refused as crossing devices.
  return copy_move(old_folder, new_folder, hooks);
}

}  // namespace montaro::places
