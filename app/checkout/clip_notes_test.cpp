// Putting notes on a library project's clips: Ann's workspace has notes on a clip of a shared
// folder on this PC, the library project uses that clip, and its markers are read back from the
// project after the call. The clip is made by `ffmpeg` and its rate read by `ffprobe`.

#include "app/checkout/clip_notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/checkout/local_state.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/resolve/clip_marker_writer.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/review/review_log.hpp"
#include "app/review/review_reading.hpp"
#include "app/review/review_saving.hpp"
#include "app/review/review_session.hpp"
#include "app/server/calls.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "sqlite/db.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout::clip_notes_tests {
namespace {

namespace fs = std::filesystem;
using resolve::testing::FixtureMarker;

constexpr const char* k_share = "share:9:1";
constexpr const char* k_clip = "day 1/a001.MOV";  // as the share lists it
const FixtureMarker k_hero{100, "the take to use", "Hero", 4};
const FixtureMarker k_old_flag{40, "an old flag", "Flag 07", 4};

std::string note_body(const std::string& path, std::optional<std::uint64_t> at,
                      const std::string& kind, const std::string& colour, const std::string& text,
                      bool done = false, std::int64_t created = 1) {
  return R"({"project":"p1","docId":")" + std::string(k_share) + R"(","path":")" + path +
         R"(","atMs":)" + (at ? std::to_string(*at) : "null") + R"(,"text":")" + text +
         R"(","color":")" + colour + R"(","kind":")" + kind + R"(","done":)" +
         (done ? "true" : "false") + R"(,"author":"ann@example.com","createdMs":)" +
         std::to_string(created) + "}";
}

void script(const fs::path& file, const std::string& body) {
  test::put_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

class ClipNotes : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg";
    ann.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    // The workspace's key names the clips' review notes.
    auto keyed = test::key_round(ann.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(keyed) << keyed.error().full_text();
    ASSERT_TRUE(test::make_media(
        "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -t 1 -an -c:v mpeg4 -pix_fmt yuv420p",
        share / "Day 1" / "A001.mov"));

    resolve::testing::ProjectFixture fixture;
    fixture.layout = resolve::testing::FixtureLayout::writers;
    fixture.media_pool = {"clip-a", "clip-b", "clip-c"};
    fixture.video = {{(share / "Day 1").string(), std::string("A001.mov")},
                     {"/elsewhere", std::string("B.mov")}};
    // Its sound's record names another file: the picture's is the one that counts.
    fixture.audio = {{(share / "Sound").string(), std::string("A001.wav")}};
    fixture.markers = {{"clip-a", {k_hero, k_old_flag}}};
    fs::create_directories(folder);
    ASSERT_TRUE(resolve::testing::write_project_db(folder / "Project.db", fixture));
    // The clips' info rows point at their media pool entries as Resolve's do.
    ASSERT_TRUE(resolve::testing::change_project_db(
        folder / "Project.db",
        "ALTER TABLE BtVideoInfo ADD COLUMN Sm2MpMedia_id TEXT;"
        "ALTER TABLE BtAudioInfo ADD COLUMN Sm2MpMedia_id TEXT;"
        "UPDATE BtVideoInfo SET Sm2MpMedia_id = 'clip-a' WHERE BtVideoInfo_id = 'c0';"
        "UPDATE BtVideoInfo SET Sm2MpMedia_id = 'clip-b' WHERE BtVideoInfo_id = 'c1';"
        "UPDATE BtAudioInfo SET Sm2MpMedia_id = 'clip-a' WHERE BtAudioInfo_id = 'c0';"));

    resolve_files::SharePlace place;
    place.doc_id = k_share;
    place.folder = share.string();
    shares::CatalogItem item;
    item.path = "day 1/a001.MOV";  // the share lists the clip in other letters
    place.announcement.catalog.push_back(item);
    places.push_back(place);
    before = db_sha();
  }

  void put_note(const std::string& id, const std::string& body) {
    auto put = documents::put_workspace_doc(ann.client(), ws, id, "project:p1", body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  base::Result<std::uint64_t> put_notes(bool read_only = false) {
    return ann.wait(put_notes_on_clips(folder, places, "p1", library, *ann.core.t.state, ws.value,
                                       ann.core.app, read_only));
  }
  // Ann's review notes on the clip, saved as the review window saves them.
  void save_review(std::vector<review::Entry> entries) {
    review::ReviewSession session;
    session.name = "a001.MOV";
    session.file = (share / "Day 1" / "A001.mov").string();
    session.workspace = ws.value;
    session.doc = k_share;
    session.path = k_clip;
    session.project = "p1";
    review::begin_review(*ann.core.t.state, session);
    auto read = review::read_review_notes(*ann.core.t.state);
    ASSERT_TRUE(read) << read.error().full_text();
    auto saved =
        review::save_review_notes(*ann.core.t.state, k_share, k_clip, std::move(entries), 0);
    ASSERT_TRUE(saved) << saved.error().full_text();
  }
  static review::Entry review_entry(std::string id, std::uint64_t at, std::string text, bool marked,
                                    std::optional<std::string> shown = std::nullopt) {
    review::Entry entry;
    entry.id = std::move(id);
    entry.at_ms = at;
    entry.text = std::move(text);
    entry.marked = marked;
    entry.shown = std::move(shown);
    entry.created_ms = 5;
    return entry;
  }
  std::string db_sha() { return engine::blobs::sha256_file_hex(folder / "Project.db").value(); }
  void set_local_sha(const std::string& sha) {
    Local local;
    local.db_sha = sha;
    write_local_state(*ann.core.t.state, ws.value, "p1", local);
  }
  std::optional<std::string> local_row() {
    return ann.core.setting(local_state_key(ws.value, "p1"));
  }
  // The clip's markers as the project holds them now, read as any reader of a project does.
  std::vector<std::string> markers_of(const std::string& clip) {
    auto db = resolve::open_project_db_read_only(folder / "Project.db");
    EXPECT_TRUE(db) << db.error().full_text();
    if (!db) return {};
    auto reader = resolve::ClipMarkerReader::prepare(*db);
    EXPECT_TRUE(reader) << reader.error().full_text();
    auto stored = reader->read(clip);
    EXPECT_TRUE(stored) << stored.error().full_text();
    std::vector<std::string> records;
    for (const resolve::MarkerEntry& entry : stored->markers) records.push_back(entry.record);
    return records;
  }
  static std::string own(std::int64_t frame, const std::string& colour, const std::string& name,
                         const std::string& text) {
    return resolve::clip_marker_entry({frame, colour, name, text}).value().record;
  }
  static std::string kept(const FixtureMarker& marker) {
    return resolve::testing::marker_record_bytes(marker);
  }
  bool no_work_folders() {
    const fs::path work = library / ".montaro" / "work";
    return !fs::exists(work) || fs::is_empty(work);
  }

  keys::test_pcs::Pc ann{service};
  server::WorkspaceId ws;
  test::TempDir files;
  const fs::path share = files / "share";
  const fs::path library = files / "library";
  const fs::path folder = library / "projects" / "Film" / "Ep 12";
  std::vector<resolve_files::SharePlace> places;
  std::string before;
};

TEST_F(ClipNotes, NotesBecomeMarkersAtTheClipsRateAndOtherMarkersStay) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  put_note("note:2", note_body("day 1/a001.MOV", 2000, "flag", "Orange", "Check focus", false, 2));
  put_note("note:3", note_body("day 1/a001.MOV", 3000, "note", "Blue", "Fixed", true));
  put_note("note:4", note_body("day 1/a001.MOV", std::nullopt, "note", "Blue", "Whole clip"));
  put_note("note:5", note_body("Day 1/A001.mov", 500, "note", "Blue", "Other path"));
  set_local_sha(before);

  auto placed = put_notes();
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 2u);
  // At 30000/1001, 1 s is frame 30 and 2 s frame 60; the old flag goes, the user's marker stays.
  // A colour Resolve has no name for takes the flag's own.
  EXPECT_EQ(
      markers_of("clip-a"),
      (std::vector<std::string>{own(30, "Green", "Note 01", "Too dark (ann)"),
                                own(60, "Red", "Flag 01", "Check focus (ann)"), kept(k_hero)}));
  EXPECT_TRUE(markers_of("clip-b").empty());
  const std::string after = db_sha();
  EXPECT_NE(after, before);
  EXPECT_EQ(read_local_state(*ann.core.t.state, ws.value, "p1").db_sha, after);
  EXPECT_TRUE(no_work_folders());

  // Opened again with nothing new: nothing changes, not even the file.
  const auto written = fs::last_write_time(folder / "Project.db");
  auto again = put_notes();
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(db_sha(), after);
  EXPECT_EQ(fs::last_write_time(folder / "Project.db"), written);
  EXPECT_TRUE(no_work_folders());
}

TEST_F(ClipNotes, ReviewNotesSavedOnTheServiceBecomeMarkersAfterTheNotes) {
  put_note("note:1", note_body(k_clip, 1000, "note", "Green", "Too dark"));
  save_review({review_entry("r1", 1500, "Wide enough", false),
               review_entry("r2", 500, "Check focus", true),
               review_entry("r3", 700, "Already a note", false, "note:1")});

  auto placed = put_notes();
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 3u);
  // At 30000/1001: the marked one is a red flag among the notes, the other a yellow review marker.
  EXPECT_EQ(markers_of("clip-a"),
            (std::vector<std::string>{own(15, "Red", "Flag 01", "Check focus (ann)"),
                                      own(30, "Green", "Note 01", "Too dark (ann)"),
                                      own(45, "Yellow", "Review 001", "Wide enough (ann)"),
                                      kept(k_hero)}));

  // Emptied, the review notes go and the note stays.
  save_review({});
  ASSERT_TRUE(put_notes());
  EXPECT_EQ(
      markers_of("clip-a"),
      (std::vector<std::string>{own(30, "Green", "Note 01", "Too dark (ann)"), kept(k_hero)}));
}

// A log this PC can't open may hold notes it would otherwise take off: the clip keeps its markers.
TEST_F(ClipNotes, AClipWithAnUnopenableReviewLogKeepsItsMarkers) {
  put_note("note:1", note_body(k_clip, 1000, "note", "Green", "Too dark"));
  const auto blind = review::review_blind_name(*ann.core.t.state, ws, k_share, k_clip);
  ASSERT_TRUE(blind);
  auto db = sqlite::Db::open(service_dir.path() / "data" / "service.db");
  ASSERT_TRUE(db) << db.error().full_text();
  ASSERT_TRUE(db->run(
      "INSERT INTO docs (workspace_id, id, device_id, version, updated_at, body, "
      "scope) VALUES (" +
      std::to_string(ws.value) + ", '" +
      review::review_doc_id(*blind, *ann.core.setting("user_id")) + "', " +
      *ann.core.setting("server_device_id") + ", 900000001, 1, 'not sealed', 'project:p1')"));

  auto placed = put_notes();
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 0u);
  EXPECT_EQ(markers_of("clip-a"), (std::vector<std::string>{kept(k_hero), kept(k_old_flag)}));
  EXPECT_EQ(db_sha(), before);
}

TEST_F(ClipNotes, AClipWhoseNotesWentLosesOnlyTheMarkersMontaroMade) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Done now", true));
  auto placed = put_notes();
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 0u);  // no marker put on, one taken off
  EXPECT_EQ(markers_of("clip-a"), (std::vector<std::string>{kept(k_hero)}));
  EXPECT_NE(db_sha(), before);
}

TEST_F(ClipNotes, TheLocalRecordFollowsOnlyACopyWithoutChangesOfItsOwn) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  set_local_sha(std::string(64, 'c'));
  ASSERT_TRUE(put_notes());
  EXPECT_EQ(read_local_state(*ann.core.t.state, ws.value, "p1").db_sha, std::string(64, 'c'));

  // A read-only copy gets its markers and no record at all.
  ASSERT_TRUE(
      resolve::testing::change_project_db(folder / "Project.db", "DELETE FROM BtLockableBlob"));
  ASSERT_TRUE(
      ann.core.t.state->lock_database()->db.run("DELETE FROM settings WHERE key LIKE 'rlib:%'"));
  auto placed = put_notes(true);
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 1u);
  EXPECT_EQ(markers_of("clip-a").size(), 1u);
  EXPECT_FALSE(local_row());
}

TEST_F(ClipNotes, ClipsInNoSharedFolderNeedNoServiceAndLeaveTheProjectAlone) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  ann.core.t.set("server_url", "http://127.0.0.1:9");  // any request would fail
  for (auto& unlisted : {std::vector<resolve_files::SharePlace>{}, places}) {
    places = unlisted;
    if (!places.empty()) places[0].announcement.catalog[0].path = "Day 1/B.mov";
    auto placed = put_notes();
    ASSERT_TRUE(placed) << placed.error().full_text();
    EXPECT_EQ(*placed, 0u);
  }
  EXPECT_EQ(db_sha(), before);
  EXPECT_FALSE(fs::exists(library / ".montaro"));
}

TEST_F(ClipNotes, AProjectOpenInResolveIsNotTouched) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  test::HeldOpen held(folder / "Project.db");
  auto placed = put_notes();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().full_text(), "it's open in Resolve");
  EXPECT_EQ(db_sha(), before);
}

// Without the system's media reader the encoder's folder is asked; a prober that is missing,
// prints garbage or fails leaves the clip without a rate, and the clip is skipped.
TEST_F(ClipNotes, WithoutARateTheClipIsSkipped) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  const fs::path no_prober = files / "bin-empty";
  const fs::path garbage = files / "bin-garbage";
  const fs::path failing = files / "bin-failing";
  fs::create_directories(no_prober);
  script(garbage / "ffprobe", "echo 'frame rate: fast'");
  script(garbage / "ffmpeg", "exit 0");
  script(failing / "ffprobe", "echo 'no' >&2\nexit 1");
  script(failing / "ffmpeg", "exit 0");
  struct Case {
    const char* name;
    std::string reader;                     // the system's media reader; empty: none
    std::optional<std::string> ffmpeg_dir;  // MONTARO_FFMPEG_DIR
    std::string system_bin;                 // the system's bin folder; empty: none
    bool placed;
  };
  const Case cases[] = {
      {"no prober anywhere", "", std::nullopt, "", false},
      {"no tool folder of both", "", no_prober.string(), "", false},
      {"garbage from both", (garbage / "ffprobe").string(), garbage.string(), "", false},
      {"failing, then garbage", (failing / "ffprobe").string(), garbage.string(), "", false},
      {"the encoder's folder answers", "", "/usr/bin", "", true},
  };
  test::EnvGuard mpv("MONTARO_MPV_DIR", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvGuard reader("MONTARO_TEST_SYSTEM_PROBER", c.reader);
    test::EnvGuard tools("MONTARO_FFMPEG_DIR", c.ffmpeg_dir);
    test::EnvGuard bin("MONTARO_TEST_SYSTEM_BIN", c.system_bin);
    auto placed = put_notes();
    ASSERT_TRUE(placed) << placed.error().full_text();
    EXPECT_EQ(*placed, c.placed ? 1u : 0u);
    EXPECT_EQ(markers_of("clip-a").size(), 2u);  // the old flag stays, or gives way to the note
    EXPECT_EQ(db_sha() == before, !c.placed);
    EXPECT_TRUE(no_work_folders());
  }
}

// Without a named folder or a player, the system's bin folder holds the tools.
TEST_F(ClipNotes, TheSystemsToolsAreTheLastToBeAsked) {
  put_note("note:1", note_body("day 1/a001.MOV", 1000, "note", "Green", "Too dark"));
  test::EnvGuard mpv("MONTARO_MPV_DIR", std::nullopt);
  test::EnvGuard reader("MONTARO_TEST_SYSTEM_PROBER", "");
  test::EnvGuard tools("MONTARO_FFMPEG_DIR", std::nullopt);
  test::EnvGuard bin("MONTARO_TEST_SYSTEM_BIN", std::nullopt);
  auto placed = put_notes();
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(*placed, 1u);
}

}  // namespace
}  // namespace montaro::checkout::clip_notes_tests
