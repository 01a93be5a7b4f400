// The versions commands as the page calls them: Bob, on a PC without a Resolve library, takes
// "p1" (Ep 12), picks an exported project file and sends it as the next version, handing back.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/resolve/testing/drp_fixture.hpp"
#include "json/parse.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using test::jq;

// Bob's side of a two-member setup, with his downloads and library folders moved into a temporary
// directory so that the expected paths are known.
class VersionCommands : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the lines
    // below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    bob.core.t.set("downloads_root", (files.path() / "downloads").string());
    // Nothing creates this folder, which is why the view later reports the library as not ready.
    bob.core.t.set("resolve_library", (files.path() / "no library").string());
  }
  // The text in more is pasted in after the project, so it must be valid JSON members with a
  // leading comma.
  test::Answer call(const std::string& command, const std::string& project,
                    const std::string& more = "") {
    return bob.core.call(command, "{\"workspace\":" + std::to_string(ws.value) +
                                      ",\"project\":" + jq(project) + more + "}");
  }
  // The reply's member as compact JSON.
  static std::string member(const std::string& reply, std::string_view key) {
    // A missing key gives the bare word absent, which differs from a null value and from any
    // dumped string, since those carry quotes.
    auto value = json::parse(reply);
    EXPECT_TRUE(value) << reply;
    if (!value) return {};
    const json::Value* found = value->find(key);
    return found ? found->dump() : "absent";
  }

  test::TempDir files;
};

TEST_F(VersionCommands, APickedFileIsSentAndHandedBack) {
  const fs::path file = files.path() / "Exports" / "Cut.drp";
  fs::create_directories(file.parent_path());
  // The project refers to one media path, /x/a.mov, which comes back in the reply's outside list.
  test::write_file(file, resolve::testing::drp_fixture_bytes({resolve::testing::drp_part(
                             "project.xml", resolve::testing::drp_project_xml({"/x/a.mov"}, {}))}));
  bob.core.shell.open_choice = std::optional<std::string>(file.string());
  test::Answer picked = bob.core.call("pick_project_file");
  ASSERT_TRUE(picked.ok) << picked.json;
  EXPECT_EQ(picked.json, jq(file.string()));

  // Bob must hold the project before he can hand it back with the send below.
  ASSERT_TRUE(call("take_project", "p1", R"(,"takeOver":false,"version":null)").ok);
  // The picked reply is already a quoted JSON string, so it goes into the request as it stands.
  test::Answer sent = call("send_version", "p1", ",\"file\":" + picked.json + ",\"handBack\":true");
  ASSERT_TRUE(sent.ok) << sent.json;
  const std::string placed = (files.path() / "downloads" / "Film" / "Ep 12" /
                              "Project versions (Bob)" / "Ep 12 v1 (Bob).drp")
                                 .string();
  EXPECT_EQ(sent.json, "{\"name\":\"Ep 12 v1 (Bob).drp\",\"file\":" + jq(placed) +
                           ",\"number\":1,\"remapped\":0,\"outside\":[\"/x/a.mov\"],"
                           "\"handedBack\":true}");

  // The view names the version on its way, and the library not yet made.
  test::Answer view = call("project_versions", "p1");
  ASSERT_TRUE(view.ok) << view.json;
  auto holder = json::parse(member(view.json, "holder"));
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->find("returning")->dump(), jq("Ep 12 v1 (Bob).drp"));
  // Bob still counts as the holder while his version is on its way.
  EXPECT_EQ(holder->find("me")->dump(), "true");
  auto library = json::parse(member(view.json, "library"));
  ASSERT_TRUE(library);
  EXPECT_EQ(library->find("ready")->dump(), "false");
  EXPECT_EQ(library->find("local")->dump(), "null");
}

TEST_F(VersionCommands, RefusalsReachThePageAsSentences) {
  for (const char* command : {"project_versions", "send_version"}) {
    // send_version gets its remaining keys here; without them the call would be refused for a
    // missing key and never reach the sentence under test.
    test::Answer refused = call(
        command, "artifacts",
        std::string(command) == "send_version" ? R"(,"file":"/x/Cut.drp","handBack":false)" : "");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, jq("Versions belong to a project.")) << command;
  }
}

TEST_F(VersionCommands, TheDialogOffersProjectFilesAndACancelIsNull) {
  // The extension is only a filter offered to the dialog: a .txt path is passed on unchanged.
  bob.core.shell.open_choice = std::optional<std::string>("/home/bob/notes.txt");
  EXPECT_EQ(bob.core.call("pick_project_file").json, jq("/home/bob/notes.txt"));
  // A choice that is set but holds no path is a cancel; the reset below removes the choice itself,
  // and the dialog then fails.
  bob.core.shell.open_choice = std::optional<std::string>();
  EXPECT_EQ(bob.core.call("pick_project_file").json, "null");
  bob.core.shell.open_choice.reset();
  test::Answer failed = bob.core.call("pick_project_file");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, jq("no open-file dialog"));
  // Cancelled and failed dialogs are recorded too. The count is checked first, as the loop would
  // pass over an empty list without testing anything.
  ASSERT_EQ(bob.core.shell.open_dialogs.size(), 3u);
  for (const auto& [owner, dialog] : bob.core.shell.open_dialogs) {
    EXPECT_EQ(owner, "main");
    EXPECT_EQ(dialog.filter_name, "DaVinci Resolve project");
    EXPECT_EQ(dialog.filter_extension, "drp");
  }
}

}  // namespace
}  // namespace montaro::commands
