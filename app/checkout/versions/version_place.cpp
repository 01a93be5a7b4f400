#include "app/checkout/versions/version_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "app/checkout/versions/version_files.hpp"
#include "app/checkout/versions/version_names.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/watch_share.hpp"
#include "base/ascii.hpp"
#include "base/beneath.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/platform.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_copy_block = 1 << 20;

// A failed step of the file system, in the system's own words.
base::Error placement_disk_error(int err) {
  return base::Error(base::os_error_text(err), base::errno_code(err));
}

// The versions folder, its own name reached without following a link (the project's folder
// above it is the user's choice and may be one); with `create` it is made with its parents.
base::Expected<base::UniqueFd, int> open_versions_folder(const fs::path& folder, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return base::Failure<int>{ec.value()};
  }
  auto parent = base::open_folder(folder.parent_path());
  if (!parent) return base::Failure<int>{parent.error()};
  auto opened = base::open_folder_beneath(parent->get(), folder.filename().native(), create);
  if (!opened) return base::Failure<int>{opened.error().err};
  return std::move(opened).value();
}

// A version file this PC placed that no listing names yet.
struct UnlistedVersion {
  std::string name;
  std::string sha256;
};

bool listed_as_mine(const std::vector<VersionRow>& listed, std::string_view name) {
  return std::any_of(listed.begin(), listed.end(), [&](const VersionRow& row) {
    return row.mine && base::same_ignoring_ascii_case(row.name, name);
  });
}

// The SHA-256 of a regular file directly in the folder; none for anything else or a failed read.
std::optional<std::string> digest_in_folder(int folder, const char* name) {
  // Non-blocking, so that a pipe with a version's name can't hold the open.
  base::UniqueFd file(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto digest = engine::blobs::sha256_open_file_hex(file);
  if (!digest) return std::nullopt;
  return std::move(digest).value();
}

// In the order the folder lists them; a folder that can't be listed has none.
std::vector<UnlistedVersion> unlisted_versions(int folder, const std::vector<VersionRow>& listed) {
  std::vector<UnlistedVersion> out;
  for (const std::string& name : base::list_folder(folder).value_or(std::vector<std::string>{})) {
    if (version_file_kind(name) == VersionFileKind::none || listed_as_mine(listed, name)) continue;
    if (auto digest = digest_in_folder(folder, name.c_str())) out.push_back({name, std::move(*digest)});
  }
  return out;
}

// Anything the file system reports at the name takes it.
bool version_name_taken(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return errno != ENOENT;
}

// The first free name from clash counter `from` on (0: the stem alone, then 2, 3, …); none when
// every counter is taken.
struct FreeName {
  std::string name;
  std::uint32_t clash = 0;
};
std::optional<FreeName> first_free_name(int folder, std::string_view stem,
                                        std::string_view extension, std::uint32_t from) {
  if (from == 0) {
    std::string plain = version_file_name(stem, extension, 0);
    if (!version_name_taken(folder, plain)) return FreeName{std::move(plain), 0};
    from = 2;
  }
  for (std::uint64_t k = from; k <= std::numeric_limits<std::uint32_t>::max(); ++k) {
    const auto clash = static_cast<std::uint32_t>(k);
    std::string name = version_file_name(stem, extension, clash);
    if (!version_name_taken(folder, name)) return FreeName{std::move(name), clash};
  }
  return std::nullopt;
}

base::Error no_free_name(std::string_view stem) {
  return base::Error("Montaro couldn't put " + std::string(stem) +
                     " in place: every numbered name for it is taken");
}

int write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies the content into a new file `name` of the folder (never through a link) and flushes it;
// errno on failure, the new file then removed.
int copy_into(const fs::path& content_file, int folder, const std::string& name) {
  base::UniqueFd in(::open(content_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return errno;
  base::UniqueFd out(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return errno;
  std::vector<char> block(k_copy_block);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    if ((err = write_whole(out.get(), block.data(), static_cast<std::size_t>(n))) != 0) break;
  }
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (err == 0 && ::close(out.release()) != 0) err = errno;
  if (err != 0) ::unlinkat(folder, name.c_str(), 0);
  return err;
}

// The newest listed time plus a second; none when that can't be written as a time.
std::optional<std::int64_t> time_after_listed(const std::vector<VersionRow>& listed) {
  std::int64_t newest = 0;
  for (const VersionRow& row : listed) newest = std::max(newest, row.modified_ms);
  if (newest > std::numeric_limits<std::int64_t>::max() - 1000) return std::nullopt;
  return newest + 1000;
}

std::int64_t placement_now_ms(core::AppState& state) {
  const auto since = state.services().clock.system_now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// Sets only the last-write time of the file; errno on failure.
int set_modified_ms(int folder, const std::string& name, std::int64_t ms) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

struct Placement {
  PlacedVersion placed;
  std::string folder_text;  // the versions folder as the share row holds it
};

struct PlaceRequest {
  core::AppState& state;
  std::int64_t workspace;
  const WorkspaceView& view;
  const std::string& project;
  const fs::path& content_file;
  const std::string& sha256;
  const std::string& extension;
  const PlaceHooks& hooks;
};

// Everything up to the file under its version name. Blocking.
base::Result<Placement> put_in_place(const PlaceRequest& r) {
  const std::string project_name = find_project_doc(r.view.docs, r.project);
  const std::vector<VersionRow> listed = project_drp_files(r.state, r.workspace, r.view, r.project);
  for (const VersionRow& row : listed) {
    if (base::same_ignoring_ascii_case(row.sha256, r.sha256)) {
      return base::fail("That's the same as " + row.name + ": nothing new to send.");
    }
  }
  MONTARO_TRY(const fs::path folder, versions_folder(r.state, r.view, r.project));

  std::vector<UnlistedVersion> unlisted;
  if (auto existing = open_versions_folder(folder, false)) {
    unlisted = unlisted_versions(existing->get(), listed);
  }
  for (const UnlistedVersion& version : unlisted) {
    if (version.sha256 == r.sha256) {
      return base::fail("That's the same as " + version.name +
                        ", sent a moment ago: nothing new to send.");
    }
  }

  const std::string folder_text = base::path_text(folder.native());
  auto opened = open_versions_folder(folder, true);
  if (!opened) {
    return base::fail("Montaro can't make " + folder_text + ": " +
                      base::os_error_text(opened.error()));
  }
  const int dir = opened->get();

  const std::uint64_t number = listed.size() + unlisted.size() + 1;
  const std::string stem = version_stem(project_name, number, core::my_display_name(r.state));
  std::optional<FreeName> target = first_free_name(dir, stem, r.extension, 0);
  if (!target) return base::fail(no_free_name(stem));

  // A name of its own per placement, so that two into one folder never share a half-written file.
  const std::string temporary = ".montaro-sending-" + platform::random_hex(6) + ".partial";
  if (const int err = copy_into(r.content_file, dir, temporary); err != 0) {
    return base::fail(placement_disk_error(err));
  }
  // From here on the temporary file is removed on every failure: nothing else would reuse it.
  auto drop = [&](base::Error error) -> base::Result<Placement> {
    ::unlinkat(dir, temporary.c_str(), 0);
    return base::fail(std::move(error));
  };
  if (r.hooks.at) r.hooks.at(PlacePoint::written, folder / temporary);

  {
    base::UniqueFd back(
        ::openat(dir, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!back) return drop(placement_disk_error(errno));
    auto digest = engine::blobs::sha256_open_file_hex(back);
    if (!digest) return drop(std::move(digest).error());
    if (*digest != r.sha256) return drop(base::Error(std::string(k_copy_did_not_match)));
  }

  // Never older than any listed version, so every PC takes it for the newest.
  if (const auto after = time_after_listed(listed); after && *after > placement_now_ms(r.state)) {
    if (const int err = set_modified_ms(dir, temporary, *after); err != 0) {
      return drop(placement_disk_error(err));
    }
  }

  // The rename never replaces: a name taken since it was chosen moves on to the next free one.
  while (::renameat2(dir, temporary.c_str(), dir, target->name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EEXIST) return drop(placement_disk_error(err));
    if (target->clash == std::numeric_limits<std::uint32_t>::max() ||
        !(target = first_free_name(dir, stem, r.extension,
                                   target->clash == 0 ? 2 : target->clash + 1))) {
      return drop(no_free_name(stem));
    }
  }
  (void)::fsync(dir);

  Placement out;
  out.placed.name = base::path_text(target->name);
  out.placed.path = folder / target->name;
  out.placed.number = number;
  out.folder_text = folder_text;
  return out;
}

// The new share's id when the folder had no share for this workspace and project yet. The
// database lock is held for each statement only.
// The share of the versions folder, added when there is none yet.
struct VersionShare {
  std::int64_t id = 0;
  bool added = false;
};

base::Result<VersionShare> share_once(core::AppState& state, const std::string& folder,
                                      std::int64_t workspace, const std::string& project) {
  {
    auto connection = state.lock_database();
    MONTARO_TRY(const auto rows, places::all_shares(connection->db));
    for (const places::ShareRow& row : rows) {
      if (base::same_ignoring_ascii_case(row.folder, folder) && row.workspace_id == workspace &&
          row.project == project) {
        return VersionShare{row.id, false};
      }
    }
  }
  auto connection = state.lock_database();
  MONTARO_TRY(const std::int64_t id, shares::insert_share(connection->db, folder, workspace,
                                                          project, state.services().clock));
  return VersionShare{id, true};
}

}  // namespace

base::Result<fs::path> versions_folder(core::AppState& state, const WorkspaceView& view,
                                       std::string_view project) {
  if (!places::downloads_root_dir(state)) {
    return base::fail(std::string(places::k_choose_downloads_first));
  }
  const std::optional<fs::path> project_folder = places::project_folder_state(
      state, view.workspace, view.name, std::string(project), view.docs);
  if (!project_folder) return base::fail(std::string(places::k_choose_downloads_first));
  fs::path by_email =
      places::versions_folder_path(*project_folder, core::name_from_email(view.my_email));
  std::error_code ec;
  if (fs::symlink_status(by_email, ec).type() == fs::file_type::directory) return by_email;
  return places::versions_folder_path(*project_folder, core::my_display_name(state));
}

boost::asio::awaitable<base::Result<PlacedVersion>> place_version_file(
    core::App& app, core::AppState& state, std::int64_t workspace, const WorkspaceView& view,
    std::string project, const fs::path& content_file, std::string sha256, std::string extension,
    PlaceHooks hooks) {
  if (project.empty() || project == "artifacts") {
    co_return base::fail(std::string(k_versions_need_a_project));
  }
  // Only the two kinds of version file: the extension becomes part of a name on disk.
  if (extension_kind(extension) == VersionFileKind::none) {
    co_return base::fail("Montaro can't place a ." + extension + " file as a version.");
  }
  auto place = [&]() {
    return put_in_place({state, workspace, view, project, content_file, sha256, extension, hooks});
  };
  MONTARO_CO_TRY(Placement placement, co_await runtime::spawn_blocking(app.runtime(), place));

  auto share = [&]() { return share_once(state, placement.folder_text, workspace, project); };
  MONTARO_CO_TRY(const VersionShare version_share,
                 co_await runtime::spawn_blocking(app.runtime(), share));
  if (version_share.added) {
    co_await shares::watch_share(app, version_share.id, placement.folder_text, workspace, project);
    (void)state.events().emit("access-changed", "null");
  } else {
    co_await shares::note_share_changed(app, version_share.id);
  }
  co_return std::move(placement.placed);
}

}  // namespace montaro::checkout
