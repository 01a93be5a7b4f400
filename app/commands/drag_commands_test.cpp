// Bob shares footage; Ann drags her downloaded copies out of the window. The fake shell takes the
// drag as the desktop window would, or answers as the page host does.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assets/drag_picture.hpp"
#include "app/shares/announcement.hpp"
#include "json/writer.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// The catalog lists more than the disk holds, so each path in a test stands for one situation:
// A001.mov and Day 2/B001.mov are here, C001.mov is listed but was never written, and the last
// entry climbs out of the share's folder.
class DragCommands : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // An ASSERT that fails inside the base SetUp only leaves that function, so without this check
    // the lines below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    footage = bob_share + "1";
    put(footage, "library",
        test::share_announcement(
            "Footage", "D:\\Footage",
            {test::catalog_item("A001.mov", 4, 'a'), test::catalog_item("Day 2/B001.mov", 4, 'b'),
             test::catalog_item("C001.mov", 4, 'c'),
             test::catalog_item("../../outside.mov", 4, 'd')}));
    ann_downloaded(footage, here / "Footage");
    test::put_file(here / "Footage/A001.mov", "a001");
    test::put_file(here / "Footage/Day 2/B001.mov", "b001");
    test::put_file(here / "outside.mov", "out!");
    // Only B001.mov, made with 'b' above, gets a thumbnail; a drag of A001.mov alone must
    // therefore fall back to the built-in picture.
    test::put_file(ann.core.t.state->data_folder() / "thumbcache" / (std::string(64, 'b') + ".png"),
                   "png");
  }
  test::Answer drag(const std::vector<std::string>& paths) {
    // The brackets built here belong to the pairs, the outer ones are added below. Paths "A" and
    // "B" give [footage,"A"],[footage,"B"]; no paths leave this empty, so the call carries
    // "items":[].
    std::string items;
    for (const std::string& p : paths)
      items += (items.empty() ? "[" : ",[") + json::quote(footage) + "," + json::quote(p) + "]";
    return ann.core.call("drag_assets", "{\"workspace\":" + std::to_string(ws.value) +
                                            ",\"items\":[" + items + "]}");
  }
  test::FakeShell& shell() { return ann.core.shell; }

  test::TempDir here;
  std::string footage;
};

TEST_F(DragCommands, DragsTheCopiesHereAndAnswersHowMany) {
  shell().drags_work = true;
  // A file that isn't downloaded and a name the catalog doesn't have are left out without failing
  // the drag, so three asked paths answer 1.
  const test::Answer one = drag({"C001.mov", "A001.mov", "Nowhere.mov"});
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_EQ(one.json, "1");
  // A path asked for twice is carried and counted twice, in the order asked, hence 3 for two
  // different files.
  const test::Answer three = drag({"A001.mov", "Day 2/B001.mov", "A001.mov"});
  ASSERT_TRUE(three.ok) << three.json;
  EXPECT_EQ(three.json, "3");

  ASSERT_EQ(shell().drags.size(), 2u);
  const auto& first = shell().drags[0];
  EXPECT_EQ(first.owner, "main");
  EXPECT_EQ(first.files, std::vector<std::string>{(here / "Footage/A001.mov").string()});
  EXPECT_EQ(first.picture_file, "") << "no thumbnail: the built-in picture";
  EXPECT_EQ(first.picture_png, assets::builtin_drag_picture());
  const auto& second = shell().drags[1];
  EXPECT_EQ(second.files, (std::vector<std::string>{(here / "Footage/A001.mov").string(),
                                                    (here / "Footage/Day 2/B001.mov").string(),
                                                    (here / "Footage/A001.mov").string()}));
  // A001.mov comes first but has no thumbnail, so the picture is that of B001.mov, a later file in
  // the list.
  EXPECT_EQ(
      second.picture_file,
      (ann.core.t.state->data_folder() / "thumbcache" / (std::string(64, 'b') + ".png")).string());
}

TEST_F(DragCommands, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool desktop;
    std::optional<std::string> shell_says;
    const char* reply;
  };
  const Case cases[] = {
      {"nothing here",
       {"C001.mov", "a001.mov"},
       true,
       {},
       "Download it first: only files on this PC can be dragged."},
      {"a path out of the folder",
       {"../../outside.mov"},
       true,
       {},
       "Download it first: only files on this PC can be dragged."},
      {"no items", {}, true, {}, "Download it first: only files on this PC can be dragged."},
      {"the page host", {"A001.mov"}, false, {}, "Dragging files out works in the desktop window."},
      {"the button let go",
       {"A001.mov"},
       true,
       "The drag was let go before it started.",
       "The drag was let go before it started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fake shell, so drags recorded by an earlier row would spoil the count at
    // the end of this one.
    shell().drags.clear();
    shell().drags_work = c.desktop;
    shell().drag_refusal = c.shell_says;
    const test::Answer answer = drag(c.paths);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
    // Only the shell's own refusal comes after it has recorded the drag. The other rows fail
    // before that, either with no file to carry or with a shell that can't drag.
    EXPECT_EQ(shell().drags.size(), c.shell_says ? 1u : 0u);
  }
}

TEST_F(DragCommands, AFailedDocumentListAnswersTheUsersSentence) {
  shell().drags_work = true;
  // The empty item list would be refused too, with the "Download it first" sentence. Getting the
  // workspace sentence instead shows that the documents are fetched before the items are looked
  // at.
  const test::Answer answer = ann.core.call("drag_assets", R"({"workspace":999999,"items":[]})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("There is no such workspace."));
  EXPECT_TRUE(shell().drags.empty());
}

}  // namespace
}  // namespace montaro::commands
