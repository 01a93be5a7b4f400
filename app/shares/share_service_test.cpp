// The share service in one process: a real state over a fresh database, the real engine on
// loopback, the publish loop on timers the test moves by hand.

#include "app/shares/share_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <fstream>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/shares/stop_engine.hpp"
#include "app/shares/unshare.hpp"
#include "app/shares/watch_share.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/held_shares.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& file, const std::string& content, std::chrono::minutes age) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  // Older than the settle time, so the publish takes it.
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

class ShareServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = t.dir / "Footage";
    write_file(folder / "a.mov", std::string(3000, 'a'), 60min);
    write_file(folder / "Day 1" / "b.wav", std::string(2000, 'b'), 60min);
    write_file(folder / "notes.txt", "take 3 was the one", 60min);
    app.install_state(t.state);
  }
  void TearDown() override { runtime.shutdown(); }

  void add_share_row(std::int64_t id, const fs::path& shared) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.run("INSERT INTO shares (id, folder, created_at) VALUES (?1, ?2, 0)",
                                   id, shared.string()));
  }

  void start(std::vector<std::string>* started = nullptr) {
    ShareServiceOptions options;
    options.timers = &timers;
    options.listen = engine::blobs::SocketAddress::parse("127.0.0.1:0").value();
    for (const char* name : {"access guard", "storage", "project folders", "update checker"}) {
      options.engine_services.push_back([started, name](core::App&) {
        if (started) started->push_back(name);
      });
    }
    start_share_service(app, std::move(options));
  }

  // The shares-changed the start emits once the engine start has ended.
  bool start_ended() {
    return test::wait_for([&] { return timers.pending().size() == 1; });
  }

  // No publish under way: each one the loop started has ended.
  bool idle() {
    return with_table<bool>([](core::ShareTable::Map& entries) {
      return std::none_of(entries.begin(), entries.end(),
                          [](const auto& item) { return item.second.publishing; });
    });
  }

  // Runs one sweep of the publish loop and waits until it has published and waits again.
  void sweep(const std::function<bool()>& until) {
    timers.advance(2s);
    ASSERT_TRUE(test::wait_for([&] { return until() && timers.pending().size() == 1 && idle(); }));
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto strand = boost::asio::make_strand(runtime::io_context(runtime));
    return boost::asio::co_spawn(strand, std::move(work), boost::asio::use_future).get();
  }

  template <class T>
  T with_table(const std::function<T(core::ShareTable::Map&)>& look) {
    auto held = test::hold_shares(app);
    return look(*held);
  }

  std::int64_t count(const std::string& sql) {
    auto connection = t.state->lock_database();
    return connection->db.query_int(sql).value();
  }

  test::FakeShell shell;
  runtime::Runtime runtime{2};
  core::App app{shell, runtime};
  test::TestState t;
  runtime::testing::ManualTimers timers;
  fs::path folder;
};

TEST_F(ShareServiceTest, StartsTheEnginePublishesAStoredShareAndThenItsEdits) {
  add_share_row(4, folder);
  add_share_row(5, t.dir / "Unplugged");
  t.set("relay_urls", "http://127.0.0.1:9/\n   http://127.0.0.1:8/ not-a-relay");
  std::vector<std::string> started;
  start(&started);
  ASSERT_TRUE(start_ended());
  ASSERT_NE(t.state->engine_if_running(), nullptr);
  auto* running = dynamic_cast<core::RunningEngine*>(t.state->engine_if_running().get());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(started, (std::vector<std::string>{"access guard", "storage", "project folders",
                                               "update checker"}));
  EXPECT_EQ(core::get_setting(*t.state, "relay_urls_in_use"),
            "http://127.0.0.1:9/ http://127.0.0.1:8/");
  EXPECT_TRUE(fs::exists(t.dir / "node-store" / "blobs.db"));
  EXPECT_TRUE(fs::exists(t.dir / "device.key"));
  EXPECT_TRUE(t.events->saw("shares-changed"));

  sweep([&] { return count("SELECT COUNT(*) FROM file_versions") == 3; });
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 4 AND snapshot LIKE '{\"root\":%' AND "
                  "published_at > 0"),
            1);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM file_versions WHERE share_id = 4 AND first_seen = last_seen"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 5 AND snapshot IS NULL"), 1);
  {
    auto connection = t.state->lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 10).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "shared");
    EXPECT_EQ(rows[0].text, "Sharing " + folder.filename().string() + ": 3 files, 5.02 KB");
  }
  with_table<bool>([&](core::ShareTable::Map& entries) {
    const core::ShareEntry& shared = entries.at(4);
    EXPECT_EQ(shared.status, core::ShareStatus::sharing);
    EXPECT_TRUE(shared.published);
    EXPECT_FALSE(shared.error);
    EXPECT_EQ(shared.snapshot->files.size(), 3u);
    const core::ShareEntry& gone = entries.at(5);
    EXPECT_EQ(gone.status, core::ShareStatus::failed);
    EXPECT_EQ(gone.error,
              "The shared folder can't be found. Reconnect its drive. If it was renamed or "
              "moved, click Find on this PC\u2026 on the folder.");
    return true;
  });

  // Nothing is due right after a publish.
  timers.advance(2s);
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1 && idle(); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), 1);

  // An edit, as the watcher reports it: changed, and quiet for 5 seconds since. The folder's real
  // watcher reports the write too, and may do so only after the quiet time was set back, which
  // makes the share quiet again only 5 s later: so the quiet time is set back before each sweep.
  write_file(folder / "notes.txt", "take 4 was better, by far", 30min);
  auto quiet = [&] {
    with_table<bool>([&](core::ShareTable::Map& entries) {
      auto& watch = *entries.at(4).watch;
      std::lock_guard held(watch.mutex);
      watch.changed = true;
      watch.changed_at = std::chrono::steady_clock::now() - 6s;
      return true;
    });
  };
  auto published_edit = [&] { return count("SELECT COUNT(*) FROM file_versions") == 4; };
  for (int attempt = 0; attempt < 5 && !published_edit(); ++attempt) {
    quiet();
    timers.advance(2s);
    test::wait_for([&] { return published_edit() && timers.pending().size() == 1 && idle(); }, 4s);
  }
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1 && idle(); }));
  ASSERT_TRUE(published_edit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE path = 'notes.txt'"), 2);
  {
    auto connection = t.state->lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 10).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "changed");
    EXPECT_EQ(rows[0].text, "1 new or changed files in " + folder.filename().string());
  }
  EXPECT_EQ(with_table<std::uint64_t>(
                [](auto& entries) { return entries.at(4).snapshot->stats.reused_files; }),
            2u);

  // A share marked dirty hashes every file again and still adds no version.
  auto mark = [&] {
    auto strand = boost::asio::make_strand(runtime::io_context(runtime));
    boost::asio::co_spawn(strand, mark_share_dirty(app, 4), boost::asio::use_future).get();
  };
  mark();
  sweep([&] {
    return with_table<bool>(
        [](auto& entries) { return entries.at(4).snapshot->stats.hashed_files == 3; });
  });
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), 4);
  EXPECT_FALSE(with_table<bool>([](auto& entries) { return entries.at(4).force; }));

  // Quitting: the table empties and the engine stops; a second stop returns at once.
  for (int i = 0; i < 2; ++i) {
    auto strand = boost::asio::make_strand(runtime::io_context(runtime));
    boost::asio::co_spawn(strand, stop_engine(app), boost::asio::use_future).get();
  }
  EXPECT_TRUE(running->stopped());
  EXPECT_FALSE(running->reachable_from_outside());
  EXPECT_TRUE(with_table<bool>([](auto& entries) { return entries.empty(); }));
}

// An update that could not be installed after the stop: the shares load again, a new engine starts
// in the cell, and the publish loop goes on with it.
TEST_F(ShareServiceTest, ARestartAfterTheStopLoadsTheSharesAndPublishesWithANewEngine) {
  add_share_row(4, folder);
  start();
  ASSERT_TRUE(start_ended());
  const std::shared_ptr<core::TransferEngine> first = t.state->engine_if_running();
  ASSERT_NE(first, nullptr);
  run(stop_engine(app));
  EXPECT_TRUE(dynamic_cast<core::RunningEngine&>(*first).stopped());
  EXPECT_TRUE(with_table<bool>([](auto& entries) { return entries.empty(); }));

  run(restart_engine(app));
  const std::shared_ptr<core::TransferEngine> second = t.state->engine_if_running();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(dynamic_cast<core::RunningEngine&>(*second).stopped());
  EXPECT_TRUE(with_table<bool>([](auto& entries) { return entries.contains(4); }));
  sweep([&] { return count("SELECT COUNT(*) FROM file_versions") == 3; });
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 4 AND published_at > 0"), 1);
}

// A publish keeps the entry's error only while it says why the folder isn't watched, as the
// entry's state tells, whatever the error's words.
TEST_F(ShareServiceTest, APublishKeepsOnlyTheWatchersError) {
  const fs::path other = t.dir / "Sound";
  write_file(other / "c.wav", "c", 60min);
  add_share_row(4, folder);
  add_share_row(6, other);
  start();
  ASSERT_TRUE(start_ended());
  sweep([&] { return count("SELECT COUNT(*) FROM file_versions") == 4; });
  const std::string unwatched = not_watching_text("can't watch Sound: No space left on device");
  with_table<bool>([&](core::ShareTable::Map& entries) {
    entries.at(4).error = "Not watching the clock: the last check failed";
    entries.at(4).not_watching = false;
    entries.at(6).error = unwatched;
    entries.at(6).not_watching = true;
    return true;
  });
  for (std::int64_t id : {4, 6}) {
    auto strand = boost::asio::make_strand(runtime::io_context(runtime));
    boost::asio::co_spawn(strand, mark_share_dirty(app, id), boost::asio::use_future).get();
  }
  sweep([&] {
    return with_table<bool>(
        [](auto& entries) { return !entries.at(4).force && !entries.at(6).force; });
  });
  with_table<bool>([&](core::ShareTable::Map& entries) {
    EXPECT_EQ(entries.at(4).error, std::nullopt);
    EXPECT_EQ(entries.at(6).error, unwatched);
    EXPECT_EQ(entries.at(6).status, core::ShareStatus::sharing);
    return true;
  });
}

TEST_F(ShareServiceTest, ASlowPublishHoldsNoOtherShareBackAndEndsWhenItsShareIsRemoved) {
  const fs::path huge = t.dir / "Archive" / "huge.bin";
  test::make_sparse_file(huge, 1ull << 40);
  fs::last_write_time(huge, fs::file_time_type::clock::now() - 60min);
  add_share_row(1, huge.parent_path());
  start();
  ASSERT_TRUE(start_ended());
  timers.advance(2s);
  ASSERT_TRUE(test::wait_for([&] { return test::holds_open(huge); }));

  // A share added while the archive is read is published meanwhile.
  add_share_row(2, folder);
  run(watch_share(app, 2, folder.string(), std::nullopt, std::nullopt));
  timers.advance(2s);
  ASSERT_TRUE(test::wait_for(
      [&] { return count("SELECT COUNT(*) FROM file_versions WHERE share_id = 2") == 3; }));
  EXPECT_TRUE(with_table<bool>([](core::ShareTable::Map& entries) {
    return entries.at(1).publishing && entries.at(1).status == core::ShareStatus::indexing;
  }));

  // Removing the archive ends its publish at once, and nothing of it is kept.
  EXPECT_TRUE(run(unshare(app, 1)));
  EXPECT_FALSE(test::holds_open(huge));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE share_id = 1"), 0);
  ASSERT_TRUE(test::wait_for([&] { return idle(); }));
  auto engine = t.state->engine_if_running();
  EXPECT_FALSE(engine->transfer()->store().tag("share:1").value().has_value());
}

// One start per unreadable key file.
class BadKeyFile : public ShareServiceTest,
                   public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(BadKeyFile, LeavesTheEngineOutAndEveryShareFailed) {
  const auto [content, reason] = GetParam();
  add_share_row(1, folder);
  add_share_row(2, t.dir / "Other");
  std::ofstream(t.dir / "device.key") << content;
  std::vector<std::string> started;
  start(&started);
  ASSERT_TRUE(start_ended());
  EXPECT_EQ(t.state->engine_if_running(), nullptr);
  EXPECT_EQ(started.size(), 4u);  // started all the same
  with_table<bool>([reason = std::string(reason)](core::ShareTable::Map& entries) {
    EXPECT_EQ(entries.size(), 2u);
    for (const auto& [id, entry] : entries) {
      EXPECT_EQ(entry.status, core::ShareStatus::failed) << id;
      EXPECT_EQ(entry.error, "The transfer engine did not start: " + reason) << id;
    }
    return true;
  });
  // Nothing is ever published in this run.
  for (int i = 0; i < 3; ++i) {
    timers.advance(2s);
    ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE snapshot IS NOT NULL"), 0);
  EXPECT_EQ(core::get_setting(*t.state, "relay_urls_in_use"), "");
}

INSTANTIATE_TEST_SUITE_P(Contents, BadKeyFile,
                         ::testing::Values(std::pair{"0123456789abcdef", "bad key file"},
                                           std::pair{"not a key", "Odd number of digits"}));

TEST_F(ShareServiceTest, ASharePlacedThroughATemporaryLinkHashesEverythingFirst) {
  add_share_row(1, folder / "Day 1");
  add_share_row(2, folder);
  add_share_row(3, t.dir / "Elsewhere");
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(
        connection->db.run("INSERT INTO links (link, target, at, temporary) VALUES (?1, ?2, 0, 1)",
                           (t.dir / "link").string(), (folder / "Day 1").string() + "/"));
  }
  start();
  ASSERT_TRUE(start_ended());
  with_table<bool>([](core::ShareTable::Map& entries) {
    EXPECT_TRUE(entries.at(1).force);
    EXPECT_FALSE(entries.at(1).last_publish);
    EXPECT_FALSE(entries.at(2).force);  // holds the target, but doesn't lie inside it
    EXPECT_FALSE(entries.at(3).force);
    return true;
  });
}

}  // namespace
}  // namespace montaro::shares
