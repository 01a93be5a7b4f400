#include "app/pulls/older_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/beneath.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::pulls {

namespace {

namespace fs = std::filesystem;

bool plain_part(std::string_view part) {
  return !part.empty() && part != "." && part != ".." &&
         part.find_first_of("\\:") == std::string_view::npos;
}

}  // namespace

std::string set_aside_stamp(std::chrono::system_clock::time_point at) {
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}{:02}{:02} UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool plain_relative_path(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!plain_part(path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Result<std::optional<SetAside>> set_older_copies_aside(
    const fs::path& dest, std::map<std::string, std::string> new_versions,
    std::map<std::string, std::set<std::string>> known_versions, const base::Clock& clock) {
  const std::string stamp = set_aside_stamp(clock.system_now());
  const std::string aside = fmt::format("{}/{}", previous_folder_name, stamp);
  // Every look and move goes through folders reached below the destination without following a
  // link, so a link the user keeps in there can't make this read or move anything elsewhere.
  std::optional<base::FoldersBeneath> folders;
  bool dest_unreadable = false;
  std::vector<std::string> moved;
  for (const auto& [path, new_hash] : new_versions) {
    if (!plain_relative_path(path)) continue;
    const auto known = known_versions.find(path);
    if (known == known_versions.end() || known->second.contains(new_hash)) continue;
    if (!folders && !dest_unreadable) {
      auto opened = base::FoldersBeneath::open(dest);
      if (opened)
        folders.emplace(std::move(*opened));
      else
        dest_unreadable = true;
    }
    if (!folders) continue;

    const fs::path local = dest / path;
    const auto [parent, leaf_view] = base::split_parent(path);
    const std::string leaf(leaf_view);
    auto from = folders->folder(parent);
    if (!from) continue;  // not there, or a link or a file on the way: nothing to examine
    struct stat st {};
    // A folder, a link and anything else that is no plain file stays where it is.
    if (::fstatat(*from, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    // Non-blocking, so a pipe put in its place meanwhile can't hold the open; checked again below.
    base::UniqueFd file(
        ::openat(*from, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return base::fail(base::errno_error("open " + local.string(), errno));
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    MONTARO_TRY(auto hash, engine::blobs::sha256_open_file_hex(file));
    file.reset();
    if (hash == new_hash || !known->second.contains(hash)) continue;

    // The source folder stays open across the next lookup, which may make the target's folders.
    base::UniqueFd source(::fcntl(*from, F_DUPFD_CLOEXEC, 0));
    if (!source) return base::fail(base::Error(std::strerror(errno), base::errno_code(errno)));
    const std::string target = aside + "/" + path;
    auto to = folders->folder(base::split_parent(target).first, true);
    if (!to)
      return base::fail(
          base::Error(std::strerror(to.error().err), base::errno_code(to.error().err)));
    // A rename only, never a copy: one refused (another file system, a file held open) fails the
    // run.
    if (::renameat(source.get(), leaf.c_str(), *to, leaf.c_str()) != 0) {
      const int err = errno;
      return base::fail(
          base::Error(fmt::format("{}: {} (is it open in another program, such as Resolve?)", path,
                                  std::strerror(err)),
                      base::errno_code(err)));
    }
    moved.push_back(path);
  }
  if (moved.empty()) return std::optional<SetAside>();
  return std::optional<SetAside>(
      SetAside{std::move(moved), (dest / previous_folder_name / stamp).string()});
}

}  // namespace montaro::pulls
