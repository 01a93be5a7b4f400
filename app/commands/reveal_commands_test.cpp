// Bob's shared folder as Ann's page shows its files in her file manager: her copy goes to the
// file manager on her session bus as one URI, or its folder to her folder app when no file manager
// takes it; anything not in the catalog or not on her PC shows nothing.

#include <gtest/gtest.h>

#include <optional>

#include "app/shares/announcement.hpp"
#include "json/writer.hpp"
#include "tests/support/desktop_stand_in.hpp"
#include "tests/support/file_manager_stand_in.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// This process's desktop and session bus, set before the PCs start. The bus outlives the PCs and
// the file manager on it.
struct RevealDesktop : test::OwnDesktop {
  test::PrivateBus bus{dir.path()};
  test::EnvGuard bus_guard{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

constexpr std::string_view k_take = "a take";

class RevealCommands : protected RevealDesktop, public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ready());
    manager.emplace(bus.address(), test::FileManagerStandIn::Answer::shows);
    ASSERT_TRUE(manager->owned());
    BobsDocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    footage = bob_share + "1";
    std::vector<shares::CatalogItem> catalog;
    for (const char* path :
         {"Day 1/take one, final.mov", "tools/setup.exe", "Day 1/missing.mov", "Day 1/short.mov",
          "secret-link.mov", "../secret.mov", "/etc/passwd", "Day 1//take one, final.mov"})
      catalog.push_back(test::catalog_item(path, k_take.size()));
    put(footage, "library", test::share_announcement("Footage", "D:\\Footage", catalog));
    put(bob_share + "2", "library", test::share_announcement("Footage", "D:\\Footage", {}));
    for (const std::string& doc : {footage, bob_share + "2"}) ann_downloaded(doc, here / "Footage");
    for (const char* path : {"Day 1/take one, final.mov", "tools/setup.exe"})
      test::put_file(here / "Footage" / path, k_take);
    test::put_file(here / "Footage/Day 1/short.mov", k_take.substr(1));
    test::put_file(here / "secret.mov", std::string(k_take.size(), 's'));
    fs::create_symlink(here / "secret.mov", here / "Footage/secret-link.mov");
  }
  test::Answer reveal(const std::string& path, const std::string& doc = "") {
    return ann.core.call("reveal_asset",
                         "{\"workspace\":" + std::to_string(ws.value) +
                             ",\"doc\":" + json::quote(doc.empty() ? footage : doc) +
                             ",\"path\":" + json::quote(path) + "}");
  }
  // The URI written out by hand, so the folder's own name must need no escaping.
  std::string uri_of(const std::string& escaped_path) const {
    EXPECT_EQ(here.path().string().find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-_."),
              std::string::npos);
    return "file://" + here.path().string() + "/Footage/" + escaped_path;
  }

  std::optional<test::FileManagerStandIn> manager;
  test::TempDir here;
  std::string footage;
};

// Any kind of file is shown, even one that never opens from the page: nothing of it runs.
TEST_F(RevealCommands, TheFileManagerGetsTheCopysUri) {
  const test::Answer shown = reveal("Day 1/take one, final.mov");
  ASSERT_TRUE(shown.ok) << shown.json;
  EXPECT_EQ(shown.json, "null");
  const test::Answer program = reveal("tools/setup.exe");
  ASSERT_TRUE(program.ok) << program.json;
  EXPECT_EQ(manager->calls(),
            std::vector<test::ShowItemsCall>({{{uri_of("Day%201/take%20one,%20final.mov")}, ""},
                                              {{uri_of("tools/setup.exe")}, ""}}));
  EXPECT_FALSE(fs::exists(desktop.record()));
}

// No bus here rather than a bus without a file manager: the folder app's launch would tie GIO's
// shared connection to the test's bus, which ends the process when the bus stops. The platform's
// own tests cover the bus without a file manager, each in a process of its own.
TEST_F(RevealCommands, WithoutASessionBusTheFolderAppGetsTheFolder) {
  test::EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  const test::Answer shown = reveal("Day 1/take one, final.mov");
  ASSERT_TRUE(shown.ok) << shown.json;
  EXPECT_EQ(shown.json, "null");
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(desktop.record()); }));
  EXPECT_EQ(test::read_file(desktop.record()), "1\n" + (here / "Footage/Day 1").string() + "\n");
  EXPECT_TRUE(manager->calls().empty());
}

TEST_F(RevealCommands, Refusals) {
  struct Case {
    const char* name;
    std::string path, doc;
    const char* reply;
  };
  const std::string empty = bob_share + "2";
  const Case cases[] = {
      {"a share not offered", "Day 1/take one, final.mov", "share:1:99",
       "That folder is no longer shared with you."},
      {"other letter case", "day 1/take one, final.mov", "",
       "That file is no longer in the folder."},
      {"an empty catalog", "Day 1/take one, final.mov", empty,
       "That file is no longer in the folder."},
      {"out of the folder", "../secret.mov", "", "That file is no longer in the folder."},
      {"an absolute path", "/etc/passwd", "", "That file is no longer in the folder."},
      {"an empty component", "Day 1//take one, final.mov", "",
       "That file is no longer in the folder."},
      {"not downloaded", "Day 1/missing.mov", "", "It is not on this PC yet. Download it first."},
      {"another size", "Day 1/short.mov", "", "It is not on this PC yet. Download it first."},
      {"a linked file", "secret-link.mov", "", "It is not on this PC yet. Download it first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = reveal(c.path, c.doc);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  EXPECT_TRUE(manager->calls().empty());
  EXPECT_FALSE(fs::exists(desktop.record()));
}

}  // namespace
}  // namespace montaro::commands
