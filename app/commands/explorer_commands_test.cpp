// The folder look's switch from the page: stored, applied at once, and answered with the switch.
// This session keeps no folder metadata (no GVfs daemon on its bus), so the stored list of marked
// folders stays while the bookmark line follows the switch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Made before the core, whose threads then never see the environment change.
struct ExplorerHome {
  ExplorerHome() {
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  }
  fs::path bookmarks() const { return dir / "home/.config/gtk-3.0/bookmarks"; }
  test::TempDir dir;
};

class ExplorerCommands : public testing::Test {
 protected:
  ExplorerHome home;
  test::CommandCore core{std::nullopt};
};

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
  const std::string fixture = "file:///home/ann/Footage Footage\nsftp://host/x";
  test::put_file(home.bookmarks(), fixture);

  ASSERT_TRUE(core.call("set_explorer", R"({"on":true})").ok);
  EXPECT_EQ(test::read_file(home.bookmarks()), fixture + "\nfile://" + root.string() + " Montaro");
  EXPECT_EQ(core.setting("explorer_marked"), (root / "Acme").string());
  ASSERT_TRUE(core.call("set_explorer", R"({"on":false})").ok);
  EXPECT_EQ(test::read_file(home.bookmarks()), fixture);
  EXPECT_EQ(core.setting("explorer_marked"), (root / "Acme").string());
}

TEST(ExplorerCommandsProfile, ADevelopmentProfileAddsNoLine) {
  ExplorerHome home;
  test::CommandCore core{std::string("dev")};
  core.t.set("downloads_root", (home.dir / "Shows").string());
  ASSERT_TRUE(core.call("set_explorer", R"({"on":true})").ok);
  EXPECT_FALSE(fs::exists(home.bookmarks()));
}

}  // namespace
}  // namespace montaro::commands
