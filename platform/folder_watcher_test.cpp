/*
 * Runs a real watcher over temporary folders and checks the notices it hands out. They arrive on
 * the watcher's own thread and are kept in a list behind a mutex; the test thread polls that list
 * through wait_for, since nothing else tells it when an event has been delivered. The fixture's
 * tests begin with a watcher already running on an empty folder, while the plain tests start their
 * own. Steps often wait for one effect before causing the next, because a new folder has to be
 * known to the watcher before changes inside it can be reported live.
 */
#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

namespace fs = std::filesystem;
using Kind = FolderEvent::Kind;

// Keeps every notice the watcher hands over, from the watcher's thread.
class Seen {
 public:
  // The returned function holds `this`, so a Seen must outlive the watcher it is given to. The
  // notice is copied, as the reference is only lent for the call.
  FolderWatcher::Handler handler() {
    return [this](const FolderNotice& notice) {
      std::lock_guard lock(mutex_);
      notices_.push_back(notice);
    };
  }
  // Searches everything kept since the start, so a match may date from an earlier step.
  bool event(Kind kind, const fs::path& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& n : notices_) {
      if (!n.event || n.event->kind != kind) continue;
      for (const auto& p : n.event->paths) {
        if (p == path) return true;
      }
    }
    return false;
  }
  // Wants one event whose paths are exactly the old name and then the new one. A move reported as
  // two halves, or with the paths swapped, doesn't match.
  bool rename(const fs::path& from, const fs::path& to) const {
    std::lock_guard lock(mutex_);
    for (const auto& n : notices_) {
      if (n.event && n.event->kind == Kind::rename &&
          n.event->paths == std::vector<fs::path>{from, to}) {
        return true;
      }
    }
    return false;
  }
  bool error_containing(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& n : notices_) {
      if (!n.event && n.error.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Compares text and not path parts: with `/t/a` as the folder, `/t/ab/x` counts as well.
  bool any_under(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    for (const auto& n : notices_) {
      if (!n.event) continue;
      for (const auto& p : n.event->paths) {
        if (p.native().starts_with(folder.native())) return true;
      }
    }
    return false;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return notices_.size();
  }

 private:
  // Mutable so that the const queries can lock it while the watcher's thread may be adding a
  // notice.
  mutable std::mutex mutex_;
  std::vector<FolderNotice> notices_;
};

void touch(const fs::path& path, std::string_view text = "x") { test::write_file(path, text); }

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FolderWatcher::start(dir.path(), seen.handler());
    // A fatal failure here keeps the test body from running, so the bodies may use `watcher`
    // without a check.
    ASSERT_TRUE(started) << started.error().full_text();
    watcher = std::move(*started);
  }
  // The order matters: members are destroyed last to first, so the watcher's thread has ended
  // before `seen`, which its handler writes to, and the folder go away.
  test::TempDir dir;
  Seen seen;
  std::unique_ptr<FolderWatcher> watcher;
};

TEST_F(FolderWatcherTest, ReportsFileChangesWithTheirKindAndFullPath) {
  touch(dir / "kept.txt");
  touch(dir / "old.txt");
  fs::create_directory(dir / "deep");
  touch(dir / "deep/gone.txt");
  // `deep` gets its watch only after the watcher has learned of it. Without this wait the rename
  // into it below could be seen from the old folder's side alone.
  ASSERT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "deep/gone.txt"); }));

  struct Case {
    const char* what;
    std::function<void()> act;
    Kind kind;
    fs::path path;
  } cases[] = {
      {"create", [&] { touch(dir / "new.mov"); }, Kind::create, dir / "new.mov"},
      {"modify", [&] { touch(dir / "kept.txt", "longer"); }, Kind::modify, dir / "kept.txt"},
      {"remove", [&] { fs::remove(dir / "deep/gone.txt"); }, Kind::remove, dir / "deep/gone.txt"},
      {"rename", [&] { fs::rename(dir / "old.txt", dir / "deep/new.txt"); }, Kind::rename,
       dir / "deep/new.txt"},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_TRUE(test::wait_for([&] { return seen.event(c.kind, c.path); })) << c.what;
  }
  // The loop was content with a rename naming the new path somewhere; this asks for both names in
  // one event.
  EXPECT_TRUE(seen.rename(dir / "old.txt", dir / "deep/new.txt"));
}

TEST_F(FolderWatcherTest, FoldersThatAppearAreWatchedWithWhatTheyAlreadyHold) {
  // Made and filled before the watcher can have looked: the files come with the new folder.
  fs::create_directories(dir / "day1/cam/a");
  touch(dir / "day1/cam/a/clip.mov");
  ASSERT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "day1/cam/a/clip.mov"); }));

  // The clip may have been found by listing the new folders. This file comes later, so it takes a
  // live watch on the innermost folder to report it.
  touch(dir / "day1/cam/a/later.mov");
  EXPECT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "day1/cam/a/later.mov"); }));

  // A folder moved in from outside is watched too; one renamed inside keeps its watch by its new
  // name; one moved out is no longer reported.
  test::TempDir outside;
  fs::create_directory(outside / "import");
  fs::rename(outside / "import", dir / "import");
  // The other end of this move lies outside the tree, where nothing is watched, so a rename with
  // the inside path is expected and not a pair.
  ASSERT_TRUE(test::wait_for([&] { return seen.event(Kind::rename, dir / "import"); }));
  touch(dir / "import/a.wav");
  EXPECT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "import/a.wav"); }));

  fs::rename(dir / "day1", dir / "day2");
  ASSERT_TRUE(test::wait_for([&] { return seen.rename(dir / "day1", dir / "day2"); }));
  // Only `day1` was renamed, yet the path expected here is two levels below it: the names the
  // watcher keeps for deeper folders have to change too.
  touch(dir / "day2/cam/a/third.mov");
  EXPECT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "day2/cam/a/third.mov"); }));

  fs::rename(dir / "import", outside / "away");
  ASSERT_TRUE(test::wait_for([&] { return seen.event(Kind::rename, dir / "import"); }));
  touch(outside / "away/b.wav");
  // Absence can't be waited for. The kernel queues events in order, so the marker, written after
  // b.wav, shows when the watcher has got past that moment.
  touch(dir / "marker");
  ASSERT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "marker"); }));
  EXPECT_FALSE(seen.any_under(outside.path()));
}

TEST_F(FolderWatcherTest, LostEventsAreAnErrorAndWatchingGoesOn) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 0;
  limit_file >> limit;
  // An unreadable limit stays 0 and skips the test; a very large one would mean creating over
  // 100,000 files.
  if (limit == 0 || limit > 200'000) GTEST_SKIP() << "queue limit " << limit;

  // Hold the watcher's thread in its handler while the queue fills past its limit.
  watcher.reset();
  // The handler uses these locals by reference. They are declared before `started`, so at the end
  // of the test the watcher is destroyed, and its thread joined, before they are.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> first{true};
  auto started = FolderWatcher::start(dir.path(), [&](const FolderNotice& notice) {
    // The exchange lets just the first call block; later ones go straight to `seen`.
    if (first.exchange(false)) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return release; });
    }
    seen.handler()(notice);
  });
  ASSERT_TRUE(started);
  touch(dir / "first");
  // `first` turns false inside the handler, so from here the thread is held and takes nothing more
  // off the queue.
  ASSERT_TRUE(test::wait_for([&] { return !first.load(); }));
  // Counts on at least two events per new file: a limit of 16384 gives 9192 files and so 18384
  // events.
  for (std::size_t n = 0; n < limit / 2 + 1000; ++n) touch(dir / ("f" + std::to_string(n)), "");
  fs::create_directory(dir / "burst");  // its event is lost: only looking again finds it
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(test::wait_for([&] { return seen.error_containing("some were missed"); }));
  touch(dir / "burst/after");
  EXPECT_TRUE(test::wait_for([&] { return seen.event(Kind::create, dir / "burst/after"); }));
}

TEST_F(FolderWatcherTest, TheFolderGoingAwayIsAnError) {
  test::TempDir other;
  fs::path moved = other / "moved";
  fs::rename(dir.path(), moved);
  EXPECT_TRUE(test::wait_for([&] { return seen.error_containing("stopped watching"); }));
  watcher.reset();
  fs::rename(moved, dir.path());  // TempDir removes its own folder
}

TEST(FolderWatcher, DestructionStopsTheThreadWhileEventsArrive) {
  test::TempDir dir;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    // Fifty names in rotation keep the events coming without letting the folder grow.
    for (int n = 0; writing.load(); ++n) touch(dir / ("w" + std::to_string(n % 50)), "y");
  });
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> calls{0};
    auto started = FolderWatcher::start(dir.path(), [&](const FolderNotice&) { calls.fetch_add(1); });
    ASSERT_TRUE(started);
    // Makes sure the thread is already delivering events when it is told to stop.
    ASSERT_TRUE(test::wait_for([&] { return calls.load() > 0; }));
    started->reset();  // joins the thread: `calls` may go right after
    int after = calls.load();
    // The writer is still busy, so a thread that had outlived the reset would raise the count
    // during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls.load(), after);
  }
  writing.store(false);
  writer.join();
}

TEST(FolderWatcher, WhatIsNotAFolderCannotBeWatched) {
  test::TempDir dir;
  touch(dir / "file.txt");
  // The endings are the C library's texts for ENOENT and ENOTDIR.
  struct Case {
    fs::path path;
    const char* says;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "file.txt", "Not a directory"},
  };
  for (const auto& c : cases) {
    auto started = FolderWatcher::start(c.path, [](const FolderNotice&) {});
    ASSERT_FALSE(started) << c.path;
    EXPECT_EQ(started.error().full_text(), "can't watch " + c.path.string() + ": " + c.says);
  }
}

}  // namespace
}  // namespace montaro::platform
