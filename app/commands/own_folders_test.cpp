// This PC's own folders (the data folder and the protection key's folder) never become a share,
// a share's new place, the downloads folder, a download's destination or a folder's place,
// however the path is written: itself, inside, around, through ".." or through a link; and what
// another member lists of this PC's shares never holds them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/publish_snapshot.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

const std::string k_own = "that folder contains, or is inside, Montaro's own data folder";

fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

std::string quoted(const fs::path& path) { return json::quote(path.string()); }

// A home folder laid out as on a real PC: the data folder under ~/.local/share, the key under
// ~/.config/montaro.
class OwnFolders : public ::testing::Test {
 protected:
  OwnFolders()
      : core(made(home / ".local" / "share" / "montaro"), std::nullopt, {}, std::string(64, 'a')) {}

  void SetUp() override {
    test::put_file(config / "montaro" / "protection.key", std::string(32, 'k'));
    fs::create_directories(data / "thumbs");
    fs::create_directories(home / "Archive");
    fs::create_directory_symlink(data, home / "data link");
    // Dangling until the download would make its end.
    fs::create_directory_symlink(data / "later", home / "new link");
    test::put_file(home / "Footage" / "a.mov", "clip");
    share(1, home / "Moved away");
    share(2, home / "Footage");
    core.t.set("downloads_root", (home / "Downloads").string());
  }

  void share(std::int64_t id, const fs::path& folder) {
    {
      auto connection = core.t.state->lock_database();
      ASSERT_TRUE(connection->db.run(
          "INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, 4)", id,
          folder.string()));
    }
    auto held = test::hold_shares(core.app);
    (*held)[id].folder = folder.string();
    (*held)[id].workspace_id = 4;
  }
  std::int64_t count(const std::string& sql) {
    auto connection = core.t.state->lock_database();
    return connection->db.query_int(sql).value();
  }

  test::TempDir home;
  const fs::path config = home / ".config";
  test::EnvGuard config_home{"XDG_CONFIG_HOME", config.string()};  // read while the core runs
  test::CommandCore core;
  const fs::path data = core.t.state->data_folder();
};

TEST_F(OwnFolders, EveryCommandAFolderEntersByRefusesThemAndLeavesEverythingAsItWas) {
  struct Place {
    const char* what;
    fs::path path;
    bool there;   // the system finds a folder at that path now
    bool around;  // it holds an own folder rather than lying in one
  };
  const Place places[] = {
      {"the data folder", data, true, false},
      {"the data folder with a trailing /", data.string() + "/", true, false},
      {"a folder inside it", data / "thumbs", true, false},
      {"a folder inside it not made yet", data / "new" / "place", false, false},
      {"a folder around it", home / ".local", true, true},
      {"a way through ..", home / "Archive" / ".." / ".local" / "share" / "montaro", true, false},
      {"a way through .. from a missing folder", home / "nowhere" / ".." / ".local" / "share" / "montaro", false,
       false},
      {"a link to it", home / "data link", true, false},
      {"a folder below a link to it", home / "data link" / "thumbs", true, false},
      {"a link into it whose end is not made yet", home / "new link" / "Footage", false, false},
      {"the key's folder", config / "montaro", true, false},
      {"the configuration folder around it", config, true, true},
      {"the home folder around both", home.path(), true, true},
      {"the root of the file system", "/", true, true},
  };
  struct Command {
    const char* name;
    std::function<std::string(const fs::path&)> args;
    bool takes_missing;  // a folder that is not there yet may be given
    bool takes_around;   // judged by the place itself, not by what lands inside it
  };
  const Command commands[] = {
      {"add_share", [](const fs::path& p) { return "{\"folder\":" + quoted(p) + ",\"workspace\":null}"; }, false,
       true},
      {"locate_share", [](const fs::path& p) { return "{\"id\":1,\"path\":" + quoted(p) + "}"; }, false, true},
      // The folder would land in the parent: a parent around the data folder is no refusal.
      {"move_shared_folder", [](const fs::path& p) { return "{\"id\":2,\"parent\":" + quoted(p) + "}"; }, false,
       false},
      {"set_downloads_folder", [](const fs::path& p) { return "{\"path\":" + quoted(p) + "}"; }, true, true},
      {"start_pull",
       [](const fs::path& p) { return "{\"dest\":" + quoted(p) + ",\"ticket\":\"blob" + std::string(60, 'x') + "\"}"; },
       true, true},
      {"locate_folder",
       [](const fs::path& p) {
         return "{\"workspace\":4,\"docId\":\"share:7:3\",\"path\":" + quoted(p) + "}";
       },
       false, true},
  };
  for (const Command& command : commands) {
    for (const Place& place : places) {
      if (!place.there && !command.takes_missing) continue;
      if (place.around && !command.takes_around) continue;
      test::Answer answer = core.call(command.name, command.args(place.path));
      EXPECT_FALSE(answer.ok) << command.name << ", " << place.what;
      EXPECT_EQ(answer.json, json::quote(k_own)) << command.name << ", " << place.what;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 1 AND folder = '" + (home / "Moved away").string() + "'"),
            1);
  EXPECT_EQ(test::read_file(home / "Footage" / "a.mov"), "clip");
  EXPECT_EQ(count("SELECT COUNT(*) FROM pulls"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_places"), 0);
  EXPECT_EQ(core.setting("downloads_root"), (home / "Downloads").string());
  EXPECT_FALSE(fs::exists(data / "new"));
  EXPECT_FALSE(fs::exists(data / "later"));
  EXPECT_FALSE(fs::exists(data / "Footage"));
}

TEST_F(OwnFolders, AFolderBesideThemIsNoOwnFolder) {
  // A name only alike, and a parent that holds the data folder somewhere below it.
  const fs::path alike = data.string() + " copy";
  EXPECT_TRUE(core.call("set_downloads_folder", "{\"path\":" + quoted(alike) + "}").ok);
  EXPECT_EQ(core.setting("downloads_root"), alike.string());
  test::Answer queued =
      core.call("start_pull", "{\"dest\":" + quoted(alike / "Footage") + ",\"ticket\":\"blob" + std::string(60, 'x') + "\"}");
  EXPECT_TRUE(queued.ok) << queued.json;
  test::Answer moved = core.call("move_shared_folder", "{\"id\":2,\"parent\":" + quoted(home / ".local") + "}");
  EXPECT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(test::read_file(home / ".local" / "Footage" / "a.mov"), "clip");
}


// Ann's PC shares a folder with the workspace; Bob's lists what it announces.
class OwnFoldersOfAMember : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ann.core.t.state->set_engine(std::make_shared<test::HeldEngine>(store.path())));
  }
  // One round of the publish loop for the share, as the share service runs it.
  void publish(std::int64_t id) {
    auto engine = ann.core.t.state->engine_if_running();
    runtime::wait_for_coroutine(ann.core.runtime,
                                shares::publish_snapshot(ann.core.app, *engine->transfer(), id));
  }
  std::string bobs_list() {
    test::Answer answer = bob.core.call("list_workspace_shares", "{\"workspace\":" + std::to_string(ws.value) + "}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.json;
  }
  static void settled(const fs::path& file, std::string_view content) {
    test::put_file(file, content);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  test::TempDir store, here;
};

TEST_F(OwnFoldersOfAMember, AShareLocatedInTheDataFolderIsRefusedAndNothingOfItIsListed) {
  const fs::path data = ann.core.t.state->data_folder();
  const std::string key(64, '7');
  settled(data / "device.key", key);
  // The share holds a copy of a file of the data folder, so the data folder would match it.
  const fs::path footage = here / "Footage";
  settled(footage / "a.mov", "clip");
  settled(footage / "device.key", key);
  test::Answer added = ann.core.call(
      "add_share", "{\"folder\":" + quoted(footage) + ",\"workspace\":" + std::to_string(ws.value) + "}");
  ASSERT_TRUE(added.ok) << added.json;
  const std::int64_t id = std::stoll(added.json);
  publish(id);
  const std::string before = bobs_list();
  ASSERT_NE(before.find("\"folderName\":\"Footage\""), std::string::npos) << before;

  fs::rename(footage, here / "Elsewhere");
  for (const fs::path& chosen : {data, data / ".." / data.filename()}) {
    test::Answer located = ann.core.call("locate_share", "{\"id\":" + added.json + ",\"path\":" + quoted(chosen) + "}");
    EXPECT_FALSE(located.ok) << chosen;
    EXPECT_EQ(located.json, json::quote(k_own)) << chosen;
  }
  publish(id);
  const std::string after = bobs_list();
  EXPECT_EQ(after.find(json::quote(data.string())), std::string::npos) << after;
  EXPECT_EQ(after.find("montaro.db"), std::string::npos) << after;
}

}  // namespace
}  // namespace montaro::commands
