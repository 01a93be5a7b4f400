/*
 * Turns workspace and project names into library paths, and moves project copies in and out of
 * `.montaro/previous`. An aside is called "<folder> <unix seconds>", with " (2)" and so on when
 * that is taken. aside_stamp reads this form back for pruning, so the writer in set_project_aside
 * and the reader must change together. A marker file inside an aside exempts it from pruning,
 * which runs only after the mark was put right.
 */
#include "app/checkout/library_folders.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/remove_tree.hpp"
#include "app/core/helpers.hpp"
#include "app/resolve/resolve_library.hpp"
#include "base/beneath.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "platform/platform.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_name_chars = 80;  // the safe file-name rule's cap
constexpr std::size_t k_asides_kept = 5;
constexpr int k_listing_depth = 4;

base::Error system_error(std::string message, int err) {
  return std::move(base::Error(std::move(message), std::error_code(err, std::generic_category()))
                       .caused_by(std::generic_category().message(err)));
}

// The last component of a path as text, trailing separators aside.
std::string last_component(const fs::path& path) {
  // filename() of a path ending in a slash is empty, so the slashes are taken off first.
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return base::path_text(fs::path(text).filename().native());
}

// The stamp of an aside of `name` in `entry`, or none when the entry isn't one.
std::optional<std::uint64_t> aside_stamp(std::string_view entry, std::string_view name) {
  // "Ep 12 1700000000 (2)" is an aside of "Ep 12" with stamp 1700000000. For the name "Ep" the
  // part after the space starts with "12", which is too short for a stamp, so the entry isn't
  // taken for that project's.
  if (entry.size() <= name.size() || !entry.starts_with(name) || entry[name.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view rest = entry.substr(name.size() + 1);
  // find answers npos when no space follows, and min turns that into the end of the text.
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view stamp = rest.substr(0, end);
  const std::string_view after = rest.substr(end);
  // Unix seconds have had ten digits since 2001, so a shorter number belongs to a project's name.
  if (stamp.size() < 10) return std::nullopt;
  if (!(after.empty() || after == " " || after.starts_with(" ("))) return std::nullopt;
  // from_chars doesn't accept a leading plus sign, so it is cut off here.
  const std::string_view digits = stamp.starts_with('+') ? stamp.substr(1) : stamp;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A run of digits too large for 64 bits ends here as well and isn't an aside.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_marked(int previous, const std::string& entry) {
  auto folder = base::open_folder_beneath(previous, entry);
  if (!folder) return false;
  struct stat status {};
  // Looks at the entry itself without following it, so a link of that name counts as a mark too.
  return ::fstatat(folder->get(), std::string(k_unversioned_marker).c_str(), &status,
                   AT_SYMLINK_NOFOLLOW) == 0;
}

// Marks the aside, or drops a mark an earlier aside of the same copy left; false when that
// couldn't be done, and then nothing may be pruned.
bool mark_aside(int previous, const std::string& entry, AsideCopy copy) {
  auto folder = base::open_folder_beneath(previous, entry);
  if (!folder) return false;
  const std::string marker(k_unversioned_marker);
  if (copy == AsideCopy::in_a_version) {
    // ENOENT is success: the aside was to have no mark, and it has none.
    return ::unlinkat(folder->get(), marker.c_str(), 0) == 0 || errno == ENOENT;
  }
  // O_NOFOLLOW makes the open fail on a link, so the note can't be written to some other file
  // through it.
  base::UniqueFd file(
      ::openat(folder->get(), marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return false;
  constexpr std::string_view note =
      "This copy holds changes made on this PC that are in no version. Montaro keeps it.\n";
  if (::write(file.get(), note.data(), note.size()) != static_cast<ssize_t>(note.size())) {
    return false;
  }
  // The result of closing counts too, since a write error may show up only then.
  return static_cast<bool>(file.close());
}

// Keeps the newest asides of `name` that aren't marked; others' asides are left alone.
void prune_asides(const fs::path& previous, int previous_fd, const std::string& name) {
  struct Aside {
    std::uint64_t stamp;
    fs::path path;
  };
  std::vector<Aside> asides;
  std::error_code ec;
  for (fs::directory_iterator it(previous, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    const std::optional<std::uint64_t> stamp = aside_stamp(base::path_text(entry), name);
    if (!stamp || is_marked(previous_fd, entry)) continue;
    asides.push_back({*stamp, it->path()});
  }
  if (ec) return;  // listed in part: better to prune nothing than the wrong ones
  std::sort(asides.begin(), asides.end(), [](const Aside& a, const Aside& b) {
    // Two asides of the same second are ordered by path, which puts "… (2)" ahead of the bare name
    // it had to avoid.
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    return a.path > b.path;
  });
  // The list runs from newest to oldest, so with seven unmarked asides the ones at index 5 and 6
  // are removed.
  for (std::size_t i = k_asides_kept; i < asides.size(); ++i) {
    base::remove_tree_no_follow(asides[i].path);
  }
}

// The projects folder has depth 0, a workspace 1, a project 2, and a read-only copy below
// "Read-only" 3, the deepest level that is listed. Links are neither followed nor reported, and a
// folder that can't be read adds nothing.
void list_project_folders(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_regular_file(status) && it->path().filename() == "Project.db") {
      found.push_back(folder);
    } else if (fs::is_directory(status) && depth + 1 < k_listing_depth) {
      list_project_folders(it->path(), depth + 1, found);
    }
  }
}

}  // namespace

std::string numbered_folder_name(std::string_view name, std::uint64_t number) {
  const std::string safe = core::safe_file_name(name);
  if (number < 2) return safe;
  const std::string suffix = " (" + std::to_string(number) + ")";
  // Cut as UTF-32, so the limit counts code points and can't split a multi-byte character.
  std::u32string stem = base::to_utf32(safe);
  // For number 12 the suffix " (12)" takes 5 characters, leaving 75 for the name. Shortening the
  // name rather than the whole keeps the number, without which two long names would collide again.
  const std::size_t room = k_name_chars > suffix.size() ? k_name_chars - suffix.size() : 0;
  if (stem.size() > room) stem.resize(room);
  return core::safe_file_name(base::to_utf8(stem) + suffix);
}

fs::path library_project_folder(const fs::path& root, std::string_view ws_name,
                                std::string_view name, std::uint64_t number) {
  return resolve::library_projects_folder(root) / core::safe_file_name(ws_name) /
         numbered_folder_name(name, number);
}

fs::path read_only_project_folder(const fs::path& root, std::string_view ws_name,
                                  std::string_view name, std::uint64_t number) {
  // The plain name goes in uncleaned because the rule is applied to the whole name below. Number 2
  // gives "Ep 12 (2) (read-only)".
  const std::string named = number < 2 ? std::string(name) : numbered_folder_name(name, number);
  return resolve::library_projects_folder(root) / core::safe_file_name(ws_name) / "Read-only" /
         core::safe_file_name(named + " (read-only)");
}

fs::path library_project_folder(const fs::path& root, const Local& local) {
  return library_project_folder(root, local.ws_name, local.name, local.folder_number.value_or(1));
}

fs::path read_only_project_folder(const fs::path& root, const Local& local) {
  return read_only_project_folder(root, local.ws_name, local.name, local.folder_number.value_or(1));
}

std::vector<fs::path> library_project_folders(const fs::path& root) {
  std::vector<fs::path> found;
  list_project_folders(resolve::library_projects_folder(root), 0, found);
  return found;
}

fs::path work_folders(const fs::path& root) { return root / ".montaro" / "work"; }

// Makes only the parent. The returned path, with its random ending, doesn't exist yet and is the
// caller's to create.
base::Result<fs::path> make_work_folder(const fs::path& parent, std::string_view label) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return base::fail(system_error("can't create " + parent.string(), ec.value()));
  return parent / (std::string(label) + "-" + platform::random_hex(6));
}

base::Result<std::optional<fs::path>> set_project_aside(const fs::path& base,
                                                        const fs::path& folder, AsideCopy copy,
                                                        const base::Clock& clock) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // A missing folder is not an error: the empty answer tells the caller that there was no copy.
  if (ec || !fs::exists(status)) return std::optional<fs::path>();
  if (resolve::project_db_in_use(folder)) {
    return base::fail("the project is open in Resolve on this PC: close it first");
  }
  const std::string name = last_component(folder);

  const fs::path previous = base / ".montaro" / "previous";
  auto base_fd = base::open_folder(base);
  if (!base_fd) return base::fail(system_error("can't open " + base.string(), base_fd.error()));
  // The work area is Montaro's own: a link in it is refused rather than followed.
  auto previous_fd = base::open_folder_beneath(base_fd->get(), ".montaro/previous", true);
  if (!previous_fd) {
    return base::fail(system_error("can't create " + previous.string(), previous_fd.error().err));
  }

  const std::int64_t seconds = base::unix_seconds(clock);
  const std::string stamped = name + " " + std::to_string(seconds);
  std::string entry = stamped;
  for (std::uint64_t n = 2;; ++n) {
    // RENAME_NOREPLACE checks the target and moves in one step, so an earlier aside is never
    // overwritten. The target is named relative to the opened folder, so its path isn't looked up
    // again.
    if (::renameat2(AT_FDCWD, folder.c_str(), previous_fd->get(), entry.c_str(),
                    RENAME_NOREPLACE) == 0) {
      break;
    }
    const int err = errno;
    // Only a taken name is worth another try; any other error would come back for each new number.
    if (err != EEXIST && err != ENOTEMPTY) {
      return base::fail(system_error("moving " + folder.string() + " aside", err));
    }
    entry = stamped + " (" + std::to_string(n) + ")";
  }
  // The copy has already moved, so a failed mark doesn't fail the call. It only skips the pruning,
  // which might otherwise delete an aside that should have been marked.
  if (mark_aside(previous_fd->get(), entry, copy)) {
    prune_asides(previous, previous_fd->get(), name);
  }
  return std::optional<fs::path>(previous / entry);
}

base::Status put_aside_back(const fs::path& aside, const fs::path& folder) {
  // Fails when something already stands at the folder's place, and the aside then stays where it
  // is.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    return base::fail(system_error("putting " + folder.string() + " back", errno));
  }
  auto back = base::open_folder(folder);
  // Takes the mark off so that it doesn't travel with a copy in use. The result is ignored because
  // many asides have no mark.
  if (back) ::unlinkat(back->get(), std::string(k_unversioned_marker).c_str(), 0);
  return {};
}

bool has_project_db(const fs::path& folder) {
  std::error_code ec;
  // A link called "Project.db" doesn't count, and a missing or unreadable path gives false instead
  // of throwing.
  return fs::is_regular_file(fs::symlink_status(folder / "Project.db", ec));
}

}  // namespace montaro::checkout
