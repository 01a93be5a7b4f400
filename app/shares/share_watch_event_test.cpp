/*
 * Checks which folder notices mark a share as changed, first with made-up notices and then with a
 * real watcher on a temporary folder. The table test sends each notice through share_watch_event
 * and looks at the flag and time left behind. The disk test stages files, checks that the share
 * stays unmarked, then moves one out and waits for the mark.
 */
#include "app/shares/share_watch_event.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/test_support.hpp"

namespace montaro::shares {
namespace {

using Kind = platform::FolderEvent::Kind;

platform::FolderNotice event(Kind kind, std::vector<std::filesystem::path> paths) {
  return {platform::FolderEvent{kind, std::move(paths)}, {}};
}

// In the network case ".montaro-partial" is the server's name and goes with the prefix; only
// "clip.mov" is left to compare, so it is a change.
TEST(ShareWatchEvent, MarksChangesButNotReadsOrDownloadStaging) {
  struct Case {
    const char* what;
    platform::FolderNotice notice;
    bool change;
  } cases[] = {
      {"watcher error", {std::nullopt, "too many changes at once"}, true},
      {"read only", event(Kind::access, {"D:\\Footage\\clip.mov"}), false},
      {"no path", event(Kind::modify, {}), true},
      {"staging alone", event(Kind::create, {"D:\\Footage\\.montaro-partial\\17\\clip.mov"}), false},
      {"staging and a file", event(Kind::rename, {"D:\\Footage\\.montaro-partial\\17\\clip.mov",
                                                  "D:\\Footage\\clip.mov"}),
       true},
      {"only a name ending so", event(Kind::modify, {"D:\\Footage\\clip.mov.montaro-partial"}), true},
      {"this PC's form", event(Kind::modify, {"/home/ann/Footage/.montaro-partial/3/a"}), false},
      {"staging folder itself", event(Kind::create, {"/home/ann/Footage/.montaro-partial"}), false},
      {"a drive is no component", event(Kind::modify, {"D:.montaro-partial"}), false},
      {"network prefix skipped", event(Kind::modify, {"\\\\.montaro-partial\\share\\clip.mov"}), true},
      {"plain file", event(Kind::remove, {"/home/ann/Footage/a.wav"}), true},
  };
  // The two times differ, so changed_at shows whether a refused notice left the state alone.
  auto created = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  auto later = created + std::chrono::seconds(9);
  for (const auto& c : cases) {
    core::WatchState watch(created);
    share_watch_event(watch, c.notice, later);
    EXPECT_EQ(watch.changed, c.change) << c.what;
    EXPECT_EQ(watch.changed_at, c.change ? later : created) << c.what;
  }
}

// With a real watcher: what downloads stage in ".montaro-partial" never marks the share.
TEST(ShareWatchEvent, DownloadStagingOnDiskLeavesTheShareUnchanged) {
  test::TempDir dir;
  // Made before the watcher starts, so that creating it is not part of what is watched.
  std::filesystem::create_directories(dir / ".montaro-partial/17");
  auto watch = std::make_shared<core::WatchState>(std::chrono::steady_clock::now());
  std::mutex mutex;
  std::vector<std::filesystem::path> seen;
  // What the callback captures is declared earlier and so destroyed after the watcher that uses
  // it.
  auto watcher = platform::FolderWatcher::start(dir.path(), [&](const platform::FolderNotice& n) {
    // The share is marked before the paths are recorded. Once saw() finds a path, the notice that
    // brought it has already had its effect.
    share_watch_event(*watch, n, std::chrono::steady_clock::now());
    std::lock_guard lock(mutex);
    if (n.event) seen.insert(seen.end(), n.event->paths.begin(), n.event->paths.end());
  });
  ASSERT_TRUE(watcher);
  auto saw = [&](const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), path) != seen.end();
  };
  auto changed = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->changed;
  };
  test::write_file(dir / ".montaro-partial/17/clip.mov", "partial");
  std::filesystem::create_directory(dir / ".montaro-partial/18");
  test::write_file(dir / ".montaro-partial/18/copying", "more");
  // Without this wait the next check could pass merely because no event had arrived yet.
  ASSERT_TRUE(test::wait_for([&] { return saw(dir / ".montaro-partial/18/copying"); }));
  EXPECT_FALSE(changed());

  std::filesystem::rename(dir / ".montaro-partial/17/clip.mov", dir / "clip.mov");
  EXPECT_TRUE(test::wait_for(changed));
}

}  // namespace
}  // namespace montaro::shares
