/*
 * Opens the review window on a clip, reacts when that window is destroyed and reads files for its
 * page. open_review writes out the activity of the clip before, and only then begins the new
 * session, shows the window and emits the change event. The destroyed event writes out activity
 * again and runs the installed closer, which is shared through one object guarded by a mutex.
 * read_review_file puts a path through two checks, opens it, and takes the type and size from the
 * open descriptor before it reads.
 */
#include "app/review/review_window.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/windows.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/media/review_cache.hpp"
#include "app/review/review_activity.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

// Folds "." and ".." by the words alone and leaves links in the path, so that a later step can
// still find them. A relative path is completed from the current directory; none when that fails.
std::optional<fs::path> lexical_absolute(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  return absolute.lexically_normal();
}

// `file` lies below `root` as written, and nothing below `root` on its way is a link: a link
// elsewhere that leads into the cache is not the cache.
bool below_without_links(const fs::path& file, const fs::path& root) {
  // Without this test the loop that skips the parts of `root` could run past the end of `file`.
  if (!within_folder(file, root) || file == root) return false;
  fs::path walked = root;
  auto part = file.begin();
  // For root /d/review and file /d/review/p1/a.bin, `part` now stands at p1, and the loop below
  // looks at /d/review/p1 and then /d/review/p1/a.bin. The parts of `root` itself are not looked
  // at, so the data folder may be named through a link.
  for (auto skip = root.begin(); skip != root.end(); ++skip) ++part;
  for (; part != file.end(); ++part) {
    walked /= *part;
    std::error_code error;
    // symlink_status tells about the link itself, where status would tell about its target.
    // `error` is read after the call has set it, and a failed look refuses the file.
    if (fs::symlink_status(walked, error).type() == fs::file_type::symlink || error) return false;
  }
  return true;
}

bool readable_without_links(core::AppState& state, const fs::path& data_folder,
                            const fs::path& file) {
  // The system undoes a ".." after following a link, while the check below undoes it by the
  // words: the two would name different files.
  if (std::ranges::find(file, fs::path("..")) != file.end()) return false;
  const auto asked = lexical_absolute(file);
  if (!asked) return false;
  // The clip is matched by its path as written, so a link that leads to it does not match here.
  // Without an open clip only the cache is left.
  auto open = current_review(state);
  if (open) {
    const auto clip = lexical_absolute(open->file);
    if (clip && *clip == *asked) return true;
  }
  const auto cache = lexical_absolute(media::review_cache_root(data_folder));
  return cache && below_without_links(*asked, *cache);
}

base::Error read_failure(int err) { return base::Error(std::strerror(err), base::errno_code(err)); }

// The setter and the window's handler both take `mutex` before they touch `close`.
struct WindowCloser {
  std::mutex mutex;
  std::function<void(core::App&)> close;
};
// Built on first use, so a closer can be installed whatever the order in which other statics are
// set up.
WindowCloser& window_closer() {
  static WindowCloser closer;
  return closer;
}

}  // namespace

void open_review(core::App& app, core::AppState& state, ReviewSession session) {
  // Has to come before begin_review, which makes the new clip the current one.
  log_review_activity(state);
  begin_review(state, std::move(session));
  // Only the presence of the variable counts: an empty value or "0" asks for the background as
  // well.
  const bool in_background =
      core::opens_in_background(app.shell(), std::getenv("MONTARO_BACKGROUND") != nullptr);
  // The handler keeps a reference to `app`, which must therefore outlive the window.
  core::open_review_window(app, in_background, [&app](core::Window& window, core::WindowEvent e) {
    on_review_window_event(app, window, e);
  });
  if (auto emitted = app.shell().emit(k_review_changed, "null"); !emitted)
    base::log_warn("review", "review-changed wasn't emitted: " + emitted.error().full_text());
}

void on_review_window_event(core::App& app, core::Window&, core::WindowEvent event) {
  if (event != core::WindowEvent::destroyed) return;
  // Without a state there is no activity to write, but the closer still runs.
  if (auto state = app.state()) log_review_activity(*state);
  std::function<void(core::App&)> close;
  {
    std::lock_guard lock(window_closer().mutex);
    // Copied under the lock and called after it is released: the mutex is not recursive, so a
    // closer that installs another one would otherwise lock up.
    close = window_closer().close;
  }
  if (close) close(app);
}

void set_review_window_closer(std::function<void(core::App&)> closer) {
  // An empty function takes the closer away again, since the handler tests it before calling.
  std::lock_guard lock(window_closer().mutex);
  window_closer().close = std::move(closer);
}

base::Result<std::string> read_review_file(core::AppState& state, const fs::path& data_folder,
                                           const std::string& file) {
  // This check admits a link that leads to the clip; the next one is stricter and refuses it.
  MONTARO_TRY(auto admitted, review_clip_check(state, data_folder, file));
  if (!readable_without_links(state, data_folder, admitted))
    return base::fail(std::string(k_not_in_review));
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_CLOEXEC keeps
  // the descriptor out of programs started later.
  base::UniqueFd fd(::open(admitted.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::fail(read_failure(errno));
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size belong to the file that is read
  // below.
  if (::fstat(fd.get(), &info) != 0) return base::fail(read_failure(errno));
  if (!S_ISREG(info.st_mode)) return base::fail(std::string(k_not_in_review));
  // The clip itself passes the check too; gigabytes of footage are never taken into memory.
  if (info.st_size > static_cast<off_t>(k_review_file_limit))
    return base::fail(read_failure(EFBIG));
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    // A read may give fewer bytes than asked for, so only `got` of them are appended. 0 is the end
    // of the file, and a read broken off by a signal is tried again.
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail(read_failure(errno));
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string review_transcript_key(const ReviewSession& clip, std::uint32_t track) {
  std::string key = media::media_cache_key(clip.file, clip.sha256);
  if (track >= 2) key += "t" + std::to_string(track);
  return key;
}

}  // namespace montaro::review
