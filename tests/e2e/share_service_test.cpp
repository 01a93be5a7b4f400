// The share service in the running program against the stand-in service: the engine starts with
// the program, a stored share is published into the database, an edit in its folder is published
// anew through the folder watcher, and quitting stops it all.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "json/writer.hpp"
#include "sqlite/db.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::jq;

class ShareServiceInTheProgram : public test::ProgramTest {
 protected:
  fs::path data_folder() const { return dir / "data" / "app.montaro.desktop" / "profiles" / "dev"; }

  std::int64_t count(const std::string& sql) {
    auto db = sqlite::Db::open(data_folder() / "montaro.db", {.create = false});
    if (!db) return -1;
    auto n = db->query_int(sql);
    return n ? *n : -1;
  }

  // Peers reach the engine on loopback only.
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

TEST_F(ShareServiceInTheProgram,
       SignedInItStartsTheEnginePublishesAShareAndItsEditsAndStopsAtQuit) {
  test::StandInService service(dir / "service");
  fs::path footage = dir / "Footage";
  for (const char* name : {"a.mov", "b.mov", "Day 1/c.wav"}) {
    fs::create_directories((footage / name).parent_path());
    std::ofstream(footage / name) << name << std::string(1000, 'x');
    fs::last_write_time(footage / name, fs::file_time_type::clock::now() - 1h);
  }
  {
    test::RunningApp app(*program, dir.path(), "dev");
    ASSERT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");
    ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"ann@example.com"})").status, 200);
    auto verified = app.ipc("sign_in_verify", "{\"email\":\"ann@example.com\",\"code\":" +
                                                  jq(service.last_code("ann@example.com")) + "}");
    ASSERT_EQ(verified.status, 200) << verified.body;
    // Signed out at its start, the engine started without a relay.
    std::string status;
    EXPECT_TRUE(test::wait_for([&] {
      status = app.ipc("connection_status").body;
      return status.find("\"engineStarted\":true") != std::string::npos;
    })) << status;
    EXPECT_EQ(app.ipc("quit_demo").body, "null");
    EXPECT_TRUE(app.ends());
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'relay_urls_in_use' AND value = ''"),
            1);
  {
    auto db = sqlite::Db::open(data_folder() / "montaro.db", {.create = false});
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->run("INSERT INTO shares (id, folder, created_at) VALUES (3, ?1, 0)", footage.string()));
  }

  test::RunningApp app(*program, dir.path(), "dev");
  // Signed in now: through the service's own relay, so others outside this network reach it.
  std::string status;
  EXPECT_TRUE(test::wait_for([&] {
    status = app.ipc("connection_status").body;
    return status.find("\"engineStarted\":true,\"reachableFromOutside\":true,\"problems\":[]") !=
           std::string::npos;
  })) << status;
  EXPECT_NE(status.find("\"relay\":\"Montaro's public relays\",\"relayRestart\":false"),
            std::string::npos)
      << status;
  EXPECT_TRUE(test::wait_for(
      [&] { return count("SELECT COUNT(*) FROM file_versions WHERE share_id = 3") == 3; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 3 AND snapshot LIKE '{\"root\":%'"), 1);
  // The activity entry is the publish's last step.
  EXPECT_TRUE(test::wait_for([&] {
    return count("SELECT COUNT(*) FROM activity WHERE kind = 'shared' AND text = 'Sharing " +
                 footage.filename().string() + ": 3 files, 3.02 KB'") == 1;
  }));
  EXPECT_TRUE(fs::exists(data_folder() / "node-store" / "blobs.db"));

  // An edit on disk while it runs: the program's own watcher sees it and publishes anew. The
  // times are set back past the settle time, so the files are taken at once, not left pending.
  std::ofstream(footage / "a.mov", std::ios::app) << "take 2";
  std::ofstream(footage / "Day 1" / "d.wav") << std::string(500, 'y');
  for (const char* name : {"a.mov", "Day 1/d.wav"}) {
    fs::last_write_time(footage / name, fs::file_time_type::clock::now() - 30min);
  }
  EXPECT_TRUE(test::wait_for(
      [&] {
        return count("SELECT COUNT(*) FROM file_versions WHERE share_id = 3 AND path = 'a.mov'") ==
               2;
      },
      60s));
  EXPECT_TRUE(test::wait_for(
      [&] {
        return count(
                   "SELECT COUNT(*) FROM file_versions WHERE share_id = 3 AND path = 'Day "
                   "1/d.wav'") == 1;
      },
      60s));
  EXPECT_TRUE(test::wait_for(
      [&] {
        return count(
                   "SELECT COUNT(*) FROM activity WHERE kind = 'changed' AND text = '2 new or "
                   "changed files in " +
                   footage.filename().string() + "'") == 1;
      },
      60s));
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE share_id = 3"), 5);

  // What a download stages in the share's ".montaro-partial" is no change of the share: no
  // publish follows (one would write a new publish time).
  const std::int64_t published_at = count("SELECT published_at FROM shares WHERE id = 3");
  fs::create_directories(footage / ".montaro-partial" / "17");
  std::ofstream(footage / ".montaro-partial" / "17" / "e.mov") << std::string(2000, 'z');
  EXPECT_FALSE(test::wait_for(
      [&] { return count("SELECT published_at FROM shares WHERE id = 3") != published_at; }, 12s));

  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  EXPECT_TRUE(app.ends());
}

// Started signed out, the engine has no relay, which asks for a session token; signing in hands
// it the session's relay, and peers outside this PC reach it through that with no restart.
TEST_F(ShareServiceInTheProgram, AnEngineStartedSignedOutIsReachableThroughTheRelayOnceSignedIn) {
  test::StandInService service(dir / "service");
  test::RunningApp app(*program, dir.path(), "dev");
  std::string status;
  ASSERT_TRUE(test::wait_for([&] {
    status = app.ipc("connection_status").body;
    return status.find("\"engineStarted\":true,\"reachableFromOutside\":false") !=
           std::string::npos;
  })) << status;
  ASSERT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");
  ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"ann@example.com"})").status, 200);
  auto verified = app.ipc("sign_in_verify", "{\"email\":\"ann@example.com\",\"code\":" +
                                                jq(service.last_code("ann@example.com")) + "}");
  ASSERT_EQ(verified.status, 200) << verified.body;
  const auto signed_in = std::chrono::steady_clock::now();
  // The time it took is printed, not judged: a loaded machine can take longer than a user's.
  const bool reached = test::wait_for(
      [&] {
        status = app.ipc("connection_status").body;
        return status.find("\"engineStarted\":true,\"reachableFromOutside\":true") !=
               std::string::npos;
      },
      60s);
  EXPECT_TRUE(reached) << status;
  if (reached)
    std::cout << "reachable through the relay "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - signed_in)
                     .count()
              << " ms after signing in\n";
  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  EXPECT_TRUE(app.ends());
}

TEST_F(ShareServiceInTheProgram, SharesAFolderListsTheVersionsOfAnEditAndStopsSharingIt) {
  fs::path footage = dir / "Footage";
  for (const char* name : {"a.mov", "notes.txt"}) {
    fs::create_directories(footage);
    std::ofstream(footage / name) << name << std::string(1000, 'x');
    fs::last_write_time(footage / name, fs::file_time_type::clock::now() - 1h);
  }
  test::RunningApp app(*program, dir.path(), "dev");
  // The limits only end a run that went wrong: a loaded machine takes its time to start.
  EXPECT_TRUE(test::wait_for(
      [&] {
        return app.ipc("connection_status").body.find("\"engineStarted\":true") !=
               std::string::npos;
      },
      60s));
  auto added = app.ipc("add_share", "{\"folder\":" + jq(footage.string()) + "}");
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_EQ(added.body, "1");
  EXPECT_TRUE(test::wait_for(
      [&] { return count("SELECT COUNT(*) FROM file_versions WHERE share_id = 1") == 2; }, 60s));
  EXPECT_EQ(app.ipc("share_history", R"({"id":1})").body, "[]");

  // An edit the folder's watcher reports; published once it has been quiet for a while.
  std::ofstream(footage / "notes.txt") << "take 4 was better";
  fs::last_write_time(footage / "notes.txt", fs::file_time_type::clock::now() - 30min);
  std::string history;
  // The edit's row is written before its snapshot is the one offered: until then the older row
  // is still the current one.
  EXPECT_TRUE(test::wait_for(
      [&] {
        history = app.ipc("share_history", R"({"id":1})").body;
        return history.find("\"current\":true") != std::string::npos &&
               history.ends_with("\"current\":false}]");
      },
      60s))
      << history;
  EXPECT_NE(history.find(R"({"path":"notes.txt","blake3":)"), std::string::npos) << history;
  EXPECT_EQ(history.find("a.mov"), std::string::npos) << history;
  EXPECT_NE(history.find("\"current\":false}]"), std::string::npos) << history;

  auto removed = app.ipc("remove_share", R"({"id":1})");
  EXPECT_EQ(removed.body, "null");
  EXPECT_EQ(app.ipc("list_shares").body, "[]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM activity WHERE kind = 'unshared' AND text = 'Stopped sharing " +
            footage.filename().string() + "'"),
      1);
  EXPECT_TRUE(fs::exists(footage / "notes.txt"));
  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  EXPECT_TRUE(app.ends());
}

TEST_F(ShareServiceInTheProgram,
       APipeOrProcInASharedFolderHoldsNothingUpAndQuittingEndsAMidwayPublish) {
  fs::path footage = dir / "Footage";
  fs::create_directories(footage);
  std::ofstream(footage / "a.mov") << std::string(1000, 'x');
  fs::last_write_time(footage / "a.mov", fs::file_time_type::clock::now() - 1h);
  ASSERT_EQ(::mkfifo((footage / "live.pipe").c_str(), 0644), 0);
  // Minutes to hash: still being published when the program is told to quit.
  const fs::path huge = dir / "Archive" / "huge.bin";
  test::make_sparse_file(huge, 1ull << 40);
  fs::last_write_time(huge, fs::file_time_type::clock::now() - 1h);

  test::RunningApp app(*program, dir.path(), "dev");
  EXPECT_TRUE(test::wait_for([&] {
    return app.ipc("connection_status").body.find("\"engineStarted\":true") != std::string::npos;
  }));
  for (const fs::path& shared : {footage, fs::path("/proc/self"), huge.parent_path()}) {
    auto added = app.ipc("add_share", "{\"folder\":" + jq(shared.string()) + "}");
    ASSERT_EQ(added.status, 200) << shared << " " << added.body;
  }
  EXPECT_TRUE(test::wait_for(
      [&] { return count("SELECT COUNT(*) FROM file_versions WHERE share_id = 1") == 1; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE path = 'live.pipe'"), 0);
  // The program's own /proc files list as empty yet read on without end; they are left pending
  // while younger than the settle time, and the publish ends either way.
  std::string shares;
  EXPECT_TRUE(test::wait_for([&] {
    shares = app.ipc("list_shares").body;
    const auto rows = nlohmann::json::parse(shares, nullptr, false);
    if (!rows.is_array()) return false;
    for (const auto& row : rows)
      if (row.is_object() && row.value("id", 0) == 2) return row.value("status", "") == "sharing";
    return false;
  })) << shares.substr(0, 2000);
  ASSERT_TRUE(test::wait_for([&] { return test::holds_open(huge, app.pid()); }));

  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  EXPECT_TRUE(app.ends(5s));
}

}  // namespace
}  // namespace montaro::e2e
