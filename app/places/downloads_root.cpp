/*
 * Finds, sets and measures the folder that downloads go to. Reading prefers the stored setting to
 * the environment variable. Setting runs from the cheapest check to the lasting effect: the text,
 * the overlap with the app's own folders, making the folder, a trial write and only then the
 * database, so a failure at any step leaves the old setting. drive_of is separate and works only
 * on the path and drive list it is given.
 */
#include "app/places/downloads_root.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/core/adapted_texts.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/settings.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "base/error_domain.hpp"
#include "base/utf8.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

// Creates or replaces the test file with "ok"; errno on failure.
int write_test_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  // A short write need not set errno, so EIO stands in; otherwise the failure would be returned as
  // 0, which means success.
  if (::write(fd, "ok", 2) != 2) err = errno != 0 ? errno : EIO;
  // Closing can report a write error late. An earlier error is kept, as it is the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

std::optional<fs::path> downloads_root_dir(core::AppState& state) {
  if (auto stored = core::get_setting(state, "downloads_root"); stored && !stored->empty()) {
    return fs::path(*stored);
  }
  const char* env = std::getenv("MONTARO_DOWNLOADS_ROOT");
  if (env != nullptr && *env != '\0') return fs::path(env);
  return std::nullopt;
}

base::Status set_downloads_root(core::AppState& state, std::string_view typed) {
  const std::string_view trimmed = base::trim_white_space(typed);
  // This PC's absolute paths only: a Windows form (drive, "\\" prefix, "\") or a relative one
  // names no folder here.
  if (trimmed.empty() || trimmed.front() != '/' || places::windows_form(trimmed)) {
    return base::fail(std::string(core::k_choose_drive_folder));
  }
  const fs::path folder(trimmed);
  // Downloads beside the node key or the database could replace them; checked before anything
  // is made there.
  if (places::overlaps_own_folders(state, folder)) {
    return base::fail(std::string(places::k_own_data_folder));
  }
  // A folder that already exists is no error here, so the same root can be set again.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::fail("Montaro can't use that folder: " + base::os_error_text(ec.value()));
  const fs::path test_file = folder / ".montaro-write-test";
  if (const int err = write_test_file(test_file); err != 0) {
    return base::fail("Montaro can't write in that folder: " + base::os_error_text(err));
  }
  ::unlink(test_file.c_str());

  // The lock is taken only now, so slow disk work does not hold up the database. The text is
  // stored trimmed but otherwise as typed.
  auto connection = state.lock_database();
  return core::write_setting(*connection, "downloads_root", trimmed);
}

std::optional<platform::DriveInfo> drive_of(const fs::path& path,
                                            const std::vector<platform::DriveInfo>& drives) {
  if (!path.is_absolute() || places::windows_form(path.native())) return std::nullopt;
  std::error_code ec;
  // Resolves links in the part that exists and keeps the rest, so a folder not made yet still
  // finds its drive. On failure the path is compared as written.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path;
  const std::string text = places::normal_path(resolved).string();
  const platform::DriveInfo* best = nullptr;
  for (const platform::DriveInfo& drive : drives) {
    if (!places::same_path(text, drive.root)) continue;
    // "/" holds every absolute path, so the longest root must win: /mnt/data/x lies on /mnt/data,
    // not on /mnt or "/".
    if (best == nullptr || drive.root.size() > best->root.size()) best = &drive;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace montaro::places
