/*
 * Writes, reads and checks the record of a clip's prepared files. `read_cached_ready` runs the
 * whole way in: it loads the file with a size limit, parses it, and has `ready_acceptable` compare
 * the paths with the folder, the clip and the disk. Any failure on that way gives an empty result,
 * without a reason. `write_ready` only appends text to a string; storing it is left to the caller.
 */
#include "app/media/ready_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

// Far above any real record (levels take about 40 bytes a second per track), and a bound on
// what a planted file makes the reader hold.
constexpr std::size_t k_max_ready_bytes = 64u << 20;

// A file the job wrote: directly in the folder, named plainly, a regular file and no link.
bool folder_file(const std::string& text, const fs::path& folder) {
  const fs::path path(text);
  const fs::path name = path.filename();
  // ".." must be refused by name: "/a/b/.." has the parent "/a/b" and would pass the folder test
  // below. A trailing slash leaves an empty name.
  if (!path.is_absolute() || name.empty() || name == "." || name == "..") return false;
  // Compared as written, without resolving anything, so `folder` must be absolute and have no
  // trailing slash to match.
  if (path.parent_path() != folder) return false;
  std::error_code ec;
  // `symlink_status` looks at the link itself, so a link is refused. With `ec` a missing file
  // gives false instead of throwing.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool folder_files(const std::vector<std::string>& paths, const fs::path& folder) {
  for (const std::string& path : paths) {
    if (!folder_file(path, folder)) return false;
  }
  return true;
}

// The clip itself as its own picture: the path the page asked for, a file (a link to one counts).
bool clip_itself(const std::string& text, const fs::path& clip) {
  if (fs::path(text) != clip) return false;
  std::error_code ec;
  // `status` follows links, unlike the check in `folder_file`.
  return fs::is_regular_file(fs::status(clip, ec));
}

std::optional<std::string> read_ready_file(const fs::path& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;
  // Checks the open descriptor, so the file tested is the one read even if the path changes
  // meanwhile.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    // Counts the bytes really read rather than trusting the size from `fstat`, so a file that
    // grows meanwhile is still stopped. Exactly 64 MiB passes.
    if (text.size() + static_cast<std::size_t>(got) > k_max_ready_bytes) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool ready_paths_valid(const Ready& record) {
  auto all_valid = [](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      // A path may hold any bytes, but JSON text must be UTF-8.
      if (!base::valid_utf8(path)) return false;
    }
    return true;
  };
  return (!record.video || base::valid_utf8(*record.video)) && all_valid(record.tracks) &&
         all_valid(record.thumbs) && all_valid(record.peaks);
}

base::Status write_ready(const Ready& record, std::string& output) {
  // Tested before anything is appended, so a refusal leaves `output` as it was.
  if (!ready_paths_valid(record)) return base::fail(std::string(k_invalid_path_text));
  output += json::to_json(record);
  return {};
}

base::Result<Ready> read_ready(std::string_view text) {
  auto read = json::read_text<Ready>(text);
  if (!read) return base::fail(read.error().text());
  return std::move(*read);
}

bool ready_acceptable(const Ready& record, const fs::path& folder, const fs::path& clip,
                      bool copy) {
  if (!folder_files(record.tracks, folder)) return false;
  if (record.video) {
    // The clip may stand in for a prepared picture only in a direct record; any other must name a
    // file in the folder. A record without video skips this check.
    const bool direct = record.picture == Picture::direct;
    if (!folder_file(*record.video, folder) && !(direct && clip_itself(*record.video, clip))) {
      return false;
    }
  }
  if (!folder_files(record.thumbs, folder) || !folder_files(record.peaks, folder)) return false;
  // Each peaks file needs its entry in `levels`, so unequal counts refuse the record.
  if (record.peaks.size() != record.levels.size()) return false;
  // A caller that wants a copy cannot use a direct record, even when all its files are there.
  return !(copy && record.picture == Picture::direct);
}

std::optional<Ready> read_cached_ready(const fs::path& folder, const fs::path& clip, bool copy) {
  const auto text = read_ready_file(folder / k_ready_file);
  if (!text) return std::nullopt;
  auto record = read_ready(*text);
  if (!record || !ready_acceptable(*record, folder, clip, copy)) return std::nullopt;
  return std::move(*record);
}

}  // namespace montaro::media
