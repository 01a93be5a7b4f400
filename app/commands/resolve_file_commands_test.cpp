// A Resolve project file in one of Bob's shared folders, as Ann's PC checks and opens it: which
// clips are here, the copy whose paths point at her copies, a copy she changed kept aside, and
// Bob's hold on the project.

#include <gtest/gtest.h>

#include "app/core/activity.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/shares/announcement.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using resolve::testing::FixtureClip;

// The listed size comes from the content, so a file later written with the same content matches
// its entry: "clip!" is listed as 5 bytes.
shares::CatalogItem item(std::string path, std::string_view content, std::string sha256 = "") {
  return test::catalog_item(std::move(path), content.size(), 'a', std::move(sha256));
}

// Sets up two of Bob's shared folders, one with footage and one with the project that uses it. Ann
// starts with the project file on disk but not the clip, and each test adds or changes files from
// there.
class ResolveFileCommands : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A fatal failure in the base only leaves the base's own function, so without this check the
    // rest would run on a half-made setup.
    if (HasFatalFailure()) return;
    // Bob's project, edited on his PC with his paths.
    resolve::testing::DrpFixtureEntry project;
    // A001.mov is in both the timeline and the media pool, song.wav only in the timeline. That
    // makes two clips, but two remapped paths for A001.mov alone.
    project.name = "project.xml";
    project.text = resolve::testing::drp_project_xml(
        {"D:\\Footage\\Day1\\A001.mov", "E:\\Music\\song.wav"},
        {resolve::testing::drp_clip_hex(FixtureClip{"D:\\Footage\\Day1", "A001.mov"}, true)});
    drp = resolve::testing::drp_fixture_bytes({project});
    footage_doc = bob_share + "1";
    edits_doc = bob_share + "2";
    // The announced root and the item's path join to the path in Bob's project: D:\Footage with
    // Day1/A001.mov is D:\Footage\Day1\A001.mov. No share covers E:\Music, so the song is an
    // outside clip.
    put(footage_doc, "library",
        test::share_announcement("Footage", "D:\\Footage", {item("Day1/A001.mov", k_clip)}));
    // The digest lets a project file of the right size but other content be told apart, and p1
    // ties the file to the project that Bob can hold.
    put(edits_doc, "project:p1",
        test::share_announcement("Edits", "D:\\Edits",
                                 {item("Cut/Edit.drp", drp, engine::blobs::sha256_hex(drp))},
                                 "p1"));
    ann_downloaded(footage_doc, here / "Footage");
    ann_downloaded(edits_doc, here / "Edits");
    test::put_file(here / "Edits/Cut/Edit.drp", drp);
  }
  // The extra text goes in just before the closing brace, so it must begin with a comma.
  test::Answer call(const std::string& command, const std::string& more = "") {
    return ann.core.call(command, "{\"workspace\":" + std::to_string(ws.value) +
                                      ",\"doc\":" + json::quote(edits_doc) +
                                      ",\"path\":\"Cut/Edit.drp\"" + more + "}");
  }
  // The answer with the folders and Bob's device id in words.
  std::string shown(const test::Answer& answer) {
    return test::replace_all(test::replace_all(answer.json, bob_share, "share:BOB:"),
                             here.path().string(), "HERE");
  }

  static constexpr std::string_view k_clip = "clip!";
  test::TempDir here;
  // Cleared for each test, so what is set on the machine running them doesn't count. A test that
  // wants demo mode sets the support folder itself.
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", std::nullopt};
  test::EnvGuard no_lut{"MONTARO_RESOLVE_LUT", std::nullopt};
  test::EnvGuard no_prefs{"MONTARO_RESOLVE_PREFS", std::nullopt};
  std::string drp, footage_doc, edits_doc;
};

TEST_F(ResolveFileCommands, ClipsHereAndToDownload) {
  EXPECT_EQ(shown(call("resolve_check")),
            R"({"clips":2,"here":0,"toDownload":[{"docId":"share:BOB:1","folderName":"Footage",)"
            R"("paths":["Day1/A001.mov"],"bytes":5}],"outside":["E:\\Music\\song.wav"],)"
            R"("mine":false,"noAccess":[]})");
  // Only the clip that can be downloaded stops the opening; the outside one isn't counted in the
  // message.
  EXPECT_EQ(call("open_in_resolve").json, "\"1 clip isn't on this PC yet. Download it first.\"");
  test::put_file(here / "Footage/Day1/A001.mov", k_clip);
  EXPECT_EQ(shown(call("resolve_check")),
            R"({"clips":2,"here":1,"toDownload":[],"outside":["E:\\Music\\song.wav"],)"
            R"("mine":false,"noAccess":[]})");
}

TEST_F(ResolveFileCommands, TheCopyPointsAtThisPcsFoldersAndAChangedOneIsKeptAside) {
  test::put_file(here / "Footage/Day1/A001.mov", k_clip);
  const fs::path record = here / "opened";
  // The script adds the path it is given to a file, one line per launch, so the test can tell both
  // what was opened and how many times.
  test::write_file(here / "opener",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(here / "opener", fs::perms::owner_all);
  test::EnvGuard opener("MONTARO_OPEN_PROGRAM", (here / "opener").string());

  // Each copy is remembered under its full path with the digest it was written with. This one
  // names a file that doesn't exist, so the opening should drop it.
  const std::string gone_copy = "resolve_copy:" + (here / "gone/Old.drp").string();
  ann.core.t.set(gone_copy, std::string(64, 'e'));
  test::Answer opened = call("open_in_resolve");
  ASSERT_TRUE(opened.ok) << opened.json;
  // The copy is recorded with its digest; a recorded copy that is gone is forgotten.
  EXPECT_EQ(ann.core.setting(gone_copy), std::nullopt);
  EXPECT_EQ(ann.core.setting("resolve_copy:" + (here / "Resolve projects/Edit.drp").string()),
            engine::blobs::sha256_hex(test::read_file(here / "Resolve projects/Edit.drp")));
  EXPECT_EQ(shown(opened), R"({"file":"HERE/Resolve projects/Edit.drp","launched":true,)"
                           R"("remappedPaths":2,"offline":["E:\\Music\\song.wav"]})");
  const fs::path copy = here / "Resolve projects/Edit.drp";
  EXPECT_EQ(test::read_file(record), copy.string() + "\n");
  auto media = resolve::drp_media_paths(test::read_file(copy));
  ASSERT_TRUE(media) << media.error().full_text();
  const std::string clip = (here / "Footage/Day1/A001.mov").string();
  // The clip now has Ann's path in both places, while the song keeps Bob's, as there is no folder
  // here to point it at.
  EXPECT_EQ(media->timeline_paths, (std::set<std::string>{clip, "E:\\Music\\song.wav"}));
  EXPECT_EQ(media->media_pool_paths, (std::set<std::string>{clip}));
  EXPECT_EQ(test::read_file(here / "Edits/Cut/Edit.drp"), drp);  // the shared file stays
  {
    auto connection = ann.core.t.state->lock_database();
    auto log = core::recent_activity(*connection, ws.value, 5);
    ASSERT_TRUE(log && !log->empty());
    EXPECT_EQ(log->front().text, "Opened Edit.drp in Resolve, remapped for this PC");
    EXPECT_EQ(log->front().project, "p1");
  }

  // Opened again unchanged, the copy is simply written again; once changed, it moves aside.
  test::EnvGuard demo_now("MONTARO_RESOLVE_SUPPORT", (here / "support").string());
  // The bytes as first written are what the later steps compare with: an unchanged copy still has
  // the recorded digest and is overwritten, while the added text below changes the digest and gets
  // the copy moved aside.
  const std::string written = test::read_file(copy);
  ASSERT_TRUE(call("open_in_resolve").ok);
  EXPECT_FALSE(fs::exists(here / "Resolve projects/Edit (kept 1).drp"));
  test::write_file(copy, written + "saved in Resolve");
  opened = call("open_in_resolve");
  ASSERT_TRUE(opened.ok) << opened.json;
  EXPECT_NE(opened.json.find("\"launched\":false"), std::string::npos);  // demo mode
  EXPECT_EQ(test::read_file(here / "Resolve projects/Edit (kept 1).drp"),
            written + "saved in Resolve");
  // The fresh copy is the same byte for byte as the first, so the edit lives only in the kept one.
  EXPECT_EQ(test::read_file(copy), written);
  EXPECT_EQ(test::read_file(record), copy.string() + "\n");  // nothing opened in demo mode
}

TEST_F(ResolveFileCommands, BobsHoldAndADifferentFileRefuseTheOpening) {
  // With the clip in place, a missing download can't be what refuses the opening, and demo mode
  // keeps the look-only opening from launching a program.
  test::put_file(here / "Footage/Day1/A001.mov", k_clip);
  test::EnvGuard demo_now("MONTARO_RESOLVE_SUPPORT", (here / "support").string());
  // The hold names project p1, the same one the Edits folder was announced with, which is how it
  // reaches this file.
  put("lock:p1", "project:p1",
      R"({"email":"bob@example.com","deviceName":"Bob's PC","sinceMs":1,"version":null})");
  const auto held = call("open_in_resolve");
  EXPECT_EQ(held.json,
            "\"Bob has this project now. Open it only to look (your changes wouldn't reach "
            "anyone), or ask Bob to send it back.\"");
  EXPECT_EQ(held.code, "resolve.project_held");  // what the files browser's look-only offer keys on
  EXPECT_TRUE(call("open_in_resolve", ",\"lookOnly\":true").ok);

  std::string changed = drp;
  // Flipping one bit keeps the size equal, so only the digest can show the difference.
  changed.back() ^= 1;  // same size, other bytes
  test::write_file(here / "Edits/Cut/Edit.drp", changed);
  EXPECT_EQ(call("resolve_check").json,
            "\"The project file on this PC differs from the creator's. Download it again.\"");
  fs::remove(here / "Edits/Cut/Edit.drp");
  EXPECT_EQ(call("resolve_check").json, "\"Download the project file first.\"");
  // Written out by hand because call() fills in the Edits folder's document, and this needs one
  // that isn't shared with Ann.
  EXPECT_EQ(ann.core
                .call("resolve_check", "{\"workspace\":" + std::to_string(ws.value) +
                                           ",\"doc\":\"share:1:9\",\"path\":\"Cut/Edit.drp\"}")
                .json,
            "\"That folder is no longer shared with you.\"");
}

}  // namespace
}  // namespace montaro::commands
