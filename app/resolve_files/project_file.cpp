/*
 * Finds a shared .drp file on this PC, sorts its media by the shared folders they lie in, and
 * opens it in Resolve, directly or through a rewritten copy. Both resolve_check and
 * open_project_file start from shared_project_file, which returns the file's bytes with the share
 * places, and classify the media paths found in those bytes. A copy goes through a partial file,
 * keep_own_copy_aside, a rename and record_copy, in that order. The digest record_copy stores is
 * what the next opening compares with the file on disk, so a copy the user changed moves aside
 * instead of being overwritten.
 */
#include "app/resolve_files/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/access/perm_model.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/resolve_error.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/server/calls.hpp"
#include "base/ascii.hpp"
#include "base/beneath.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace montaro::resolve_files {
namespace {

namespace fs = std::filesystem;

// A project file is an archive of texts that may hold 1 GiB together; the file itself is not
// read past a little more than that.
constexpr std::uint64_t k_largest_project_file = resolve::k_drp_text_budget + (16u << 20);

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

base::Result<std::string> read_project_file(const fs::path& file) {
  auto fail = [](std::string why) {
    return base::fail("Montaro can't read the project file: " + std::move(why));
  };
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(system_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(system_text(errno));
  // Checked before reading, so an oversized file is refused without being loaded into memory.
  if (static_cast<std::uint64_t>(info.st_size) > k_largest_project_file) {
    return fail("it is larger than a project file can be");
  }
  auto bytes = platform::read_to_end(fd.get());
  if (!bytes) return fail(bytes.error().full_text());
  // Checked again on what was read, since the file can have grown after fstat.
  if (bytes->size() > k_largest_project_file)
    return fail("it is larger than a project file can be");
  return std::move(*bytes);
}

// The catalogue's path below one of this PC's folders.
fs::path under_folder(std::string_view folder, std::string_view catalogue_path) {
  return fs::path(folder) / fs::path(catalogue_path);
}

std::string file_name_of(std::string_view catalogue_path) {
  const std::size_t slash = catalogue_path.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? catalogue_path : catalogue_path.substr(slash + 1);
  // A path that is empty or ends in "/" has no last part: "Ep12/" gives "project.drp".
  if (last.empty()) return "project.drp";
  // The name comes from another PC's catalogue: it must stay one name inside the copies' folder.
  return core::safe_file_name(base::lossy_utf8(last, base::Lossy::each_maximal_part));
}

// Whether an own file's media point at one of its shares' other folders (a former place, or the
// portable folder of a project folder's share), which only a copy can correct.
bool own_file_needs_copy(const std::set<std::string>& media,
                         const std::vector<SharePlace>& places) {
  for (const std::string& path : media) {
    for (const SharePlace& place : places) {
      if (!place.own) continue;
      for (const std::string& folder : written_folders(place)) {
        // Media already under the share's present folder open as they are; only its other written
        // folders call for a copy.
        if (places::same_folder_text(folder, place.announcement.folder_path)) continue;
        if (path_in_folder(path, folder)) return true;
      }
    }
  }
  return false;
}

// Where copies for this PC go: beside the project's folder, beside the share's own folder here,
// in the downloads folder, and at last in the temporary folder.
fs::path copies_folder(core::AppState& state, std::int64_t workspace, const SharePlace& place) {
  {
    // The lock ends with this block, before the state is handed on to downloads_root_dir. A failed
    // read, a missing row or a row without a path falls through to the next choice.
    auto connection = state.lock_database();
    auto row = places::project_folder_row(connection->db, workspace,
                                          place.announcement.project.value_or(""));
    if (row && *row && (*row)->path) return fs::path(*(*row)->path) / "Resolve projects";
  }
  if (place.folder) {
    const fs::path folder(*place.folder);
    // The root folder is its own parent, so it is passed over. A share at "/media/Cards" gives
    // "/media/Resolve projects", outside the shared folder itself.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      return folder.parent_path() / "Resolve projects";
    }
  }
  if (auto root = places::downloads_root_dir(state)) return *root / "Resolve projects";
  return platform::temp_folder() / "Montaro Resolve projects";
}

// One write may take fewer bytes than asked, so the view shrinks by what was taken until nothing
// is left; a call interrupted by a signal is repeated with the same bytes.
base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Records the copy's digest, and forgets the copies that are gone.
base::Status record_copy(core::AppState& state, const fs::path& target, std::string_view sha) {
  auto connection = state.lock_database();
  // Keys are gathered first and deleted once the query is closed, so the table doesn't change
  // while it is being stepped through.
  std::vector<std::string> vanished;
  {
    // Comparing by substr takes the prefix literally, where LIKE would let its "_" match any
    // character.
    MONTARO_TRY(auto keys, connection->db.query(
                               "SELECT key FROM settings WHERE substr(key, 1, length(?1)) = ?1",
                               k_copy_setting_prefix));
    while (true) {
      MONTARO_TRY(const bool row, keys.step());
      if (!row) break;
      MONTARO_TRY(std::string key, keys.column_text(0));
      std::error_code ec;
      const fs::path copy(key.substr(k_copy_setting_prefix.size()));
      // symlink_status looks at the name itself, so a link whose target is gone still counts as
      // present and keeps its key.
      if (!fs::exists(fs::symlink_status(copy, ec))) vanished.push_back(std::move(key));
    }
  }
  for (const std::string& key : vanished) MONTARO_TRY_VOID(core::delete_setting(*connection, key));
  return core::write_setting(*connection, std::string(k_copy_setting_prefix) + target.string(),
                             sha);
}

}  // namespace

base::Status set_modified_and_close(base::Result<base::UniqueFd> opened,
                                    std::chrono::system_clock::time_point modified) {
  if (!opened) return base::fail(std::move(opened.error()));
  // Owning the descriptor here closes it on both returns below.
  const base::UniqueFd file = std::move(*opened);
  const auto since = modified.time_since_epoch();
  // Rounding down keeps the nanoseconds in the range futimens accepts, even before 1970: -0.25 s
  // becomes -1 s and 750,000,000 ns, where truncation would give a negative remainder.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const timespec times[2] = {
      {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
      {.tv_sec = static_cast<time_t>(secs.count()),
       .tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - secs).count())}};
  if (::futimens(file.get(), times) != 0) return base::fail(system_text(errno));
  return {};
}

base::Error cant_read_project_file_error(base::Error error) {
  return std::move(error).context("Montaro can't read this project file");
}

// The share is looked up first, then the catalogue item, then the ending, and only then the disk,
// so each refusal names the first thing that is wrong. The digest is taken over the bytes that are
// returned, so callers work on exactly what was checked and needn't read the file again.
base::Result<SharedProjectFile> shared_project_file(core::AppState& state, std::int64_t workspace,
                                                    std::string_view doc, std::string_view path) {
  SharedProjectFile out;
  MONTARO_TRY(out.places, workspace_share_places(state, workspace));
  auto place = std::find_if(out.places.begin(), out.places.end(),
                            [&](const SharePlace& p) { return p.doc_id == doc; });
  if (place == out.places.end()) return base::fail("That folder is no longer shared with you.");
  const shares::CatalogItem* item = shares::find_catalog_item(place->announcement.catalog, path);
  if (!item) return base::fail("That project file is no longer shared.");
  // The ending is compared in lower case, so "Edit.DRP" passes too.
  if (!base::lower_full(path).ends_with(".drp")) {
    return base::fail("That is not a DaVinci Resolve project file (.drp).");
  }
  std::optional<fs::path> file;
  // An own file is read where it lies in the announced folder; another PC's file is wherever its
  // download is found here, and none means it still has to be downloaded.
  if (place->own) {
    file = under_folder(place->announcement.folder_path, item->path);
  } else {
    file = pulls::file_on_this_pc(state, workspace, place->doc_id, place->announcement, *item);
  }
  if (!file) return base::fail("Download the project file first.");
  MONTARO_TRY(out.data, read_project_file(*file));
  // Another PC's file must be the one its creator shared; a catalogue without the digest can
  // only be taken as it is.
  if (!place->own && !item->sha256.empty() &&
      !base::same_ignoring_ascii_case(engine::blobs::sha256_hex(out.data), item->sha256)) {
    return base::fail("The project file on this PC differs from the creator's. Download it again.");
  }
  out.own = place->own;
  // This points into the storage of out.places. Moving the struct keeps it valid, but a copy's
  // pointer would still lead into the original's vector, and adding places could leave it
  // dangling.
  out.place = &*place;
  return out;
}

// Classifies the media and, for an own file only, compares access scopes. An editor is listed
// under a folder when their grants show the project's scope but not that folder's. If the members
// or the access can't be fetched, the whole check fails rather than answering without them.
base::Result<MediaClassification> resolve_check(core::AppState& state, std::int64_t workspace,
                                                std::string_view doc, std::string_view path) {
  MONTARO_TRY(SharedProjectFile shared, shared_project_file(state, workspace, doc, path));
  auto media = resolve::drp_media_paths(shared.data);
  if (!media) return base::fail(cant_read_project_file_error(std::move(media.error())));
  MediaClassification out =
      classify_media_paths(media->timeline_paths, media->media_pool_paths, shared.places);
  out.mine = shared.own;
  if (!out.mine) return out;

  // Who of the editors sees the project but not a folder its media come from.
  const std::string project_scope = core::scope_key(shared.place->announcement.project);
  struct Candidate {
    const SharePlace* place;
    std::string scope;
    std::uint64_t clips;
  };
  // A folder in the project's own scope is seen by everyone who sees the project, so only folders
  // of another scope are kept. The candidates point into shared.places, which must stay unchanged
  // until the loop below ends.
  std::vector<Candidate> candidates;
  for (const ShareCount& count : out.per_share) {
    auto place = std::find_if(shared.places.begin(), shared.places.end(),
                              [&](const SharePlace& p) { return p.doc_id == count.doc_id; });
    if (place == shared.places.end()) continue;
    std::string scope = core::scope_key(place->announcement.project);
    if (scope != project_scope) candidates.push_back({&*place, std::move(scope), count.count});
  }
  // With nothing to compare, the service isn't asked at all.
  if (candidates.empty()) return out;
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto members, server::get_members(client, server::WorkspaceId{workspace}));
  MONTARO_TRY(auto access, server::get_access(client, server::WorkspaceId{workspace}));
  const access::ParentMap parents = access::parent_map(access.parents);
  for (const Candidate& candidate : candidates) {
    NoAccessFolder folder{.folder_name = candidate.place->announcement.folder_name,
                          .editors = {},
                          .clips = candidate.clips};
    for (const server::Member& member : members) {
      if (member.role != server::WorkspaceRole::editor) continue;
      const access::GrantSet grants = access::grant_set(access, member.user.id);
      if (access::scope_visible(grants, parents, project_scope) &&
          !access::scope_visible(grants, parents, candidate.scope)) {
        folder.editors.push_back(member.user.email);
      }
    }
    // A folder that no editor lacks is left out of the answer.
    if (!folder.editors.empty()) out.no_access.push_back(std::move(folder));
  }
  return out;
}

// Decides by digest whether the file at the path is the user's work. If the last copy was written
// as A and the new one is B, a file that is A or B stays to be replaced, while C is renamed. With
// no recorded digest, anything but B counts as the user's.
base::Status keep_own_copy_aside(const fs::path& path, const std::optional<std::string>& previous,
                                 std::string_view sha) {
  struct stat info {};
  // lstat doesn't follow links, so a link at the name is left alone, as are a folder and a missing
  // file; in these cases there is nothing to keep and the answer is success.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  MONTARO_TRY(const std::string current, engine::blobs::sha256_file_hex(path));
  if (current == sha || (previous && current == *previous)) return {};
  const std::string stem = base::lossy_utf8(path.stem().native(), base::Lossy::each_maximal_part);
  // With "Edit v3 (kept 1).drp" taken, "Edit v3.drp" becomes "Edit v3 (kept 2).drp".
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate =
        path.parent_path() / (stem + " (kept " + std::to_string(n) + ").drp");
    // Never over a file: a name taken meanwhile only moves the count on.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    // Only a taken name goes round again; any other error would come back for every n, so it ends
    // the loop.
    if (errno != EEXIST) {
      return base::fail("Montaro couldn't keep your own " + base::path_text(path.native()) +
                        " aside: " + system_text(errno));
    }
  }
}

// Refuses before anything is written: first when another member holds the project, then when media
// are missing here. After that the target is either the own file in place or a copy rewritten for
// this PC, and Resolve is asked to open it.
base::Result<OpenedProject> open_project_file(core::AppState& state, std::int64_t workspace,
                                              std::string_view doc, std::string_view path,
                                              bool look_only) {
  MONTARO_TRY(SharedProjectFile shared, shared_project_file(state, workspace, doc, path));
  const SharePlace& place = *shared.place;
  const std::optional<std::string>& project = place.announcement.project;
  // Opening only to look skips the lock check, as does a file with no project or with "artifacts"
  // as its project. A lock held by this user doesn't refuse either.
  if (!look_only && project && !project->empty() && *project != "artifacts") {
    MONTARO_TRY(const checkout::WorkspaceView view,
                checkout::project_workspace_view(state, workspace));
    if (const auto lock = checkout::find_lock(view, *project); lock && !lock->mine) {
      const std::string holder = checkout::member_name(view.members, lock->email);
      return base::fail(base::Error(holder +
                                        " has this project now. Open it only to look (your changes "
                                        "wouldn't reach anyone), or ask " +
                                        holder + " to send it back.",
                                    resolve::ResolveError::project_held));
    }
  }
  auto media = resolve::drp_media_paths(shared.data);
  if (!media) return base::fail(cant_read_project_file_error(std::move(media.error())));
  const MediaClassification classified =
      classify_media_paths(media->timeline_paths, media->media_pool_paths, shared.places);
  // Counts paths, not folders: two missing folders with 2 and 1 paths give "3 clips".
  std::uint64_t missing = 0;
  for (const MissingFolder& folder : classified.missing) missing += folder.paths.size();
  if (missing == 1) return base::fail("1 clip isn't on this PC yet. Download it first.");
  if (missing > 1) {
    return base::fail(std::to_string(missing) +
                      " clips aren't on this PC yet. Download them first.");
  }

  const std::string name = file_name_of(path);
  // Another PC's file is opened through a copy even if no path in it needs changing; an own file
  // only when own_file_needs_copy finds media under another of its shares' folders.
  const bool copy = !shared.own || own_file_needs_copy(all_media_paths(media->timeline_paths,
                                                                       media->media_pool_paths),
                                                       shared.places);
  OpenedProject out;
  fs::path target;
  if (!copy) {
    target = under_folder(place.announcement.folder_path, path);
  } else {
    auto rewritten = resolve::rewrite_drp(shared.data, build_remap_table(shared.places));
    if (!rewritten) {
      return base::fail(std::move(rewritten.error())
                            .context("Montaro couldn't make a copy of this project for this PC"));
    }
    shared.data.clear();
    const fs::path folder = copies_folder(state, workspace, place);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::fail(ec.message());
    // The partial file is created and renamed through this one descriptor, so both steps act in
    // the same directory even if the path comes to lead elsewhere.
    auto opened = base::open_folder(folder);
    if (!opened) return base::fail(system_text(opened.error()));
    // The partial file lies beside the target because a rename can't cross file systems; a
    // leftover from an earlier attempt is truncated and reused.
    const std::string partial = name + ".partial";
    {
      // Written inside the copies' folder itself: a link standing at the name leads nowhere.
      base::UniqueFd file(::openat(opened->get(), partial.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (!file) return base::fail(system_text(errno));
      MONTARO_TRY_VOID(write_all(file.get(), rewritten->bytes));
      // The bytes must reach the disk before the rename, or a crash could leave the final name on
      // an incomplete file.
      if (::fsync(file.get()) != 0) return base::fail(system_text(errno));
    }
    const std::string sha = engine::blobs::sha256_hex(rewritten->bytes);
    target = folder / name;
    const std::string key = std::string(k_copy_setting_prefix) + target.string();
    // This must come before the rename, which replaces whatever stands at the name, and before
    // record_copy, which overwrites the previous digest read here.
    MONTARO_TRY_VOID(keep_own_copy_aside(target, core::get_setting(state, key), sha));
    if (::renameat(opened->get(), partial.c_str(), opened->get(), name.c_str()) != 0) {
      return base::fail(system_text(errno));
    }
    // Recorded only once the copy is in place: a digest stored before a failed rename would make
    // the older copy look changed by the user. If recording itself fails, the next different copy
    // moves this one aside instead of replacing it.
    MONTARO_TRY_VOID(record_copy(state, target, sha));
    out.remapped_paths = rewritten->paths_rewritten + rewritten->clips_rewritten;
  }
  MONTARO_TRY(out.launched, resolve::open_with_resolve(target));
  core::log_activity(
      state, "resolve",
      "Opened " + name + " in Resolve" + (shared.own ? "" : ", remapped for this PC"), workspace,
      project);
  out.file = base::path_text(target.native());
  // Paths classified as outside don't stop the opening, unlike missing ones; they are handed back
  // for the caller to show.
  out.offline = classified.outside;
  return out;
}

}  // namespace montaro::resolve_files
