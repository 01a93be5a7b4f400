// The folder look's switch from the page: stored, applied at once, and answered with the switch.
// This session keeps no folder metadata (no GVfs daemon on its bus), so the stored list of marked
// folders stays while the bookmark line follows the switch.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/places/project_folders.hpp"
#include "platform/folder_metadata.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Made before the core, whose threads then never see the environment change; gone after it, when
// the environment is as it was.
struct ExplorerHome {
  // The bus address names a socket path that is never created here, so anything that tries the
  // session bus fails to connect instead of reaching the desktop's own bus. HOME and the
  // configuration folder lead into the temporary folder, which keeps the real bookmarks file out
  // of the tests.
  ExplorerHome() {
    set("HOME", (dir / "home").string());
    set("XDG_CONFIG_HOME", (dir / "home/.config").string());
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  }
  ~ExplorerHome() {
    // Restoring runs in the order of saving, so a name may be set only once per object: a second
    // set() would save the first one's value and put that back last. A variable that was unset
    // before is removed, not left as an empty string.
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // A copy would restore the environment a second time, when its own destructor ran.
  ExplorerHome(const ExplorerHome&) = delete;
  ExplorerHome& operator=(const ExplorerHome&) = delete;
  void set(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  fs::path bookmarks() const { return dir / "home/.config/gtk-3.0/bookmarks"; }
  test::TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

class ExplorerCommands : public testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so this one must stay above
  // core.
  ExplorerHome home;
  test::CommandCore core{std::nullopt};
};

// Only the off state is stored, as "1"; switching on deletes the setting, so an absent value means
// on.
TEST_F(ExplorerCommands, OffStoresTheSwitchAndOnDeletesIt) {
  const auto off = core.call("set_explorer", R"({"on":false})");
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, "false");
  EXPECT_EQ(core.setting("explorer_off"), "1");
  const auto on = core.call("set_explorer", R"({"on":true})");
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(on.json, "true");
  EXPECT_EQ(core.setting("explorer_off"), std::nullopt);
}

TEST_F(ExplorerCommands, TheBookmarkLineFollowsTheSwitchAndTheMarkedListStays) {
  const fs::path root = home.dir / "Shows";
  fs::create_directories(root / "Acme/Ep1");
  core.t.set("downloads_root", root.string());
  core.t.set("explorer_marked", (root / "Acme").string());
  // The fixture has no newline at its end. The added line must therefore bring its own in front,
  // and switching off must give back exactly these bytes.
  const std::string fixture = "file:///home/ann/Footage Footage\nsftp://host/x";
  test::put_file(home.bookmarks(), fixture);

  ASSERT_TRUE(core.call("set_explorer", R"({"on":true})").ok);
  EXPECT_EQ(test::read_file(home.bookmarks()), fixture + "\nfile://" + root.string() + " Montaro");
  EXPECT_EQ(core.setting("explorer_marked"), (root / "Acme").string());
  ASSERT_TRUE(core.call("set_explorer", R"({"on":false})").ok);
  EXPECT_EQ(test::read_file(home.bookmarks()), fixture);
  EXPECT_EQ(core.setting("explorer_marked"), (root / "Acme").string());
  // A second round of on adds the line once more, with nothing left over from the first.
  ASSERT_TRUE(core.call("set_explorer", R"({"on":true})").ok);
  EXPECT_EQ(test::read_file(home.bookmarks()), fixture + "\nfile://" + root.string() + " Montaro");
}

// The fixture class isn't used because its core is made without a profile name. The command still
// succeeds here, and as no bookmarks file was written beforehand, the file's mere existence would
// show that a line was added.
TEST(ExplorerCommandsProfile, ADevelopmentProfileAddsNoLine) {
  ExplorerHome home;
  test::CommandCore core{std::string("dev")};
  core.t.set("downloads_root", (home.dir / "Shows").string());
  ASSERT_TRUE(core.call("set_explorer", R"({"on":true})").ok);
  EXPECT_FALSE(fs::exists(home.bookmarks()));
}

// A failed check ends the case's process with the reason on standard error.
void explorer_check(bool condition, const std::string& what) {
  // This runs in the child process of a death test, so a failure is told to the parent by exit
  // code 1, which ExitedWithCode(0) rejects.
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

// Callers read two entries as a folder with the whole look and an empty map as one without any; a
// folder with just one of the keys fails both checks.
std::map<std::string, std::string> look_of(const fs::path& folder) {
  auto read = platform::read_folder_metadata(folder, {"custom-icon", "montaro-marked"});
  explorer_check(read.ok(), "reading " + folder.string());
  return *read;
}

// The whole way through GVfs: the switch on marks the project folder and its workspace folder
// (not the downloads root) and stores them; off takes both marks away and stores none.
void switch_through_gvfs() {
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".local/share");
  // The XDG base directory rules want the runtime folder open to its owner alone, hence the mode
  // 0700 set next.
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  const test::SessionBus::Environment env = {{"HOME", home.string()},
                                             {"XDG_DATA_HOME", (home / ".local/share").string()},
                                             {"XDG_CONFIG_HOME", (home / ".config").string()},
                                             {"XDG_CACHE_HOME", (home / ".cache").string()},
                                             {"XDG_RUNTIME_DIR", (dir / "run").string()}};
  // The bus and this process get the same values, so the core and whatever the bus starts agree on
  // where the home and data folders are. Nothing restores them, as the process ends with this
  // function.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value->c_str(), 1);
  // The bus has to run before its address is known, and the address has to be in the environment
  // before the core is made.
  auto bus = test::SessionBus::start(dir / "bus", env);
  explorer_check(bus.ok(), "no session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);

  test::CommandCore core{std::nullopt};
  const fs::path root = dir / "Shows";
  const fs::path acme = root / "Acme";
  const fs::path ep1 = acme / "Ep1";
  fs::create_directories(ep1 / "Footage");
  core.t.set("downloads_root", root.string());
  {
    // The connection is given back at the end of this block, so it isn't held while the command
    // runs.
    auto connection = core.t.state->lock_database();
    explorer_check(places::set_project_folder_path(connection->db, 1, "p1", ep1.string()).ok(),
                   "project folder row");
  }

  explorer_check(core.call("set_explorer", R"({"on":true})").json == "true", "on answered");
  // Only Ep1 is recorded as a project folder; its parent Acme and the Footage folder inside it get
  // the look through it.
  for (const fs::path& folder : {acme, ep1, ep1 / "Footage"})
    explorer_check(look_of(folder).size() == 2, "no look on " + folder.string());
  explorer_check(look_of(root).empty(), "the downloads root took the look");
  explorer_check(core.setting("explorer_marked") ==
                     acme.string() + "\n" + ep1.string() + "\n" + (ep1 / "Footage").string(),
                 "marked list " + core.setting("explorer_marked").value_or("none"));
  // No bookmarks file existed before, and the line now ends with a newline, unlike the one added
  // to a file without a final newline.
  explorer_check(test::read_file(home / ".config/gtk-3.0/bookmarks") ==
                     "file://" + root.string() + " Montaro\n",
                 "bookmark line");

  explorer_check(core.call("set_explorer", R"({"on":false})").json == "false", "off answered");
  for (const fs::path& folder : {acme, ep1, ep1 / "Footage"})
    explorer_check(look_of(folder).empty(), "look left on " + folder.string());
  // The emptied list is stored as an empty string; an absent setting would fail this comparison.
  explorer_check(core.setting("explorer_marked") == "", "marked list not emptied");
  explorer_check(test::read_file(home / ".config/gtk-3.0/bookmarks").empty(), "bookmark left");
  // EXPECT_EXIT fails if the function returns, so success has to be an explicit exit with 0.
  std::exit(0);
}

TEST(ExplorerCommandsGvfs, OnMarksTheFoldersAndOffTakesTheMarksAway) {
  // The threadsafe style runs the test binary afresh for the child, so the environment is changed
  // and the core's threads start in a process of their own. The empty pattern below accepts
  // whatever is on standard error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(switch_through_gvfs(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace montaro::commands
