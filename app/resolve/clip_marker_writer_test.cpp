/*
 * Tests how asked markers become Resolve marker records and how they are written into a project
 * database. The record tests compare clip_marker_entry's bytes with the fixture's and read them
 * back. The others build a project on disk, call write_clip_markers and read the BtLockableBlob
 * rows again to see what changed. The writer's result counts the clips whose row was added,
 * changed or removed. Each of these tests calls make first, since it opens the `db` that the other
 * helpers read.
 */
#include "app/resolve/clip_marker_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "app/resolve/copy_self_check.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "sqlite/db.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve::clip_marker_writer_tests {
namespace {

namespace fs = std::filesystem;
using resolve::testing::FixtureLayout;
using resolve::testing::FixtureMarker;
using resolve::testing::ProjectFixture;

using MarkerMap = std::map<std::string, std::vector<ClipMarker>>;

// A FixtureMarker lists frame, note, name and colour number, while a ClipMarker lists frame,
// colour name, name and note. Hero and Focus? don't match own_marker_name, so the writer must keep
// them; Flag 01 does, so it gives way.
const FixtureMarker k_hero{100, "the take to use", "Hero", 4};
const FixtureMarker k_check{200, "check the focus", "Focus?", 2};
const FixtureMarker k_old_own{150, "an old review note", "Flag 01", 0};

// One clip for each situation the writer meets: clip-a has a row to merge into, clip-b a row that
// can end up empty, and clip-c needs a new row.
ProjectFixture marked_project() {
  ProjectFixture project;
  project.layout = FixtureLayout::writers;
  project.media_pool = {"clip-a", "clip-b", "clip-c"};
  project.markers = {{"clip-a", {k_hero, k_old_own, k_check}},
                     {"clip-b", {{10, "", "Note 01", 1}, {20, "", "Review 002", 3}}}};
  return project;
}

class ClipMarkerWriter : public ::testing::Test {
 protected:
  // Writes the project to `file` and opens it from there, so a test that wants another place sets
  // `file` first. A failed ASSERT returns from this helper alone, not from the test.
  void make(const ProjectFixture& project) {
    auto written = resolve::testing::write_project_db(file, project);
    ASSERT_TRUE(written) << written.error().full_text();
    auto opened = sqlite::Db::open(
        file,
        {.create = false, .busy_timeout_ms = 5000, .hostile_length_limit = k_project_value_limit});
    ASSERT_TRUE(opened) << opened.error().full_text();
    db = std::move(*opened);
  }
  void sql(const std::string& statements) {
    auto done = db.exec(statements);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  std::map<std::string, MarkerRow> rows() {
    auto read = read_marker_records(db);
    EXPECT_TRUE(read) << read.error().full_text();
    return read ? *read : std::map<std::string, MarkerRow>{};
  }
  // The marker row the clip owns, found by its owner.
  std::optional<MarkerRow> row_of(const std::string& clip) {
    // rows() is keyed by record id, so if a clip owned two rows this would give the one with the
    // lower id.
    for (auto& [id, row] : rows()) {
      if (row.owner == clip) return row;
    }
    return std::nullopt;
  }
  std::vector<MarkerEntry> markers_of(const std::string& clip) {
    const auto row = row_of(clip);
    EXPECT_TRUE(row) << clip;
    if (!row) return {};
    auto decoded = decode_clip_markers(row->fields);
    EXPECT_TRUE(decoded) << decoded.error().full_text();
    return decoded ? *decoded : std::vector<MarkerEntry>{};
  }

  // The order matters: `file` is built from `dir`, and `db`, declared last, is destroyed before
  // the folder its file lies in.
  test::TempDir dir;
  fs::path file = dir / "Project.db";
  sqlite::Db db;
};

TEST(ClipMarkerRecord, IsLaidOutAsResolveWritesIt) {
  struct Case {
    ClipMarker marker;
    unsigned colour;
    std::string position;  // the position record's field, tag and length included
  };
  // A frame is stored in zigzag form, which doubles it when it isn't negative, and then as a
  // varint. Frame 300 becomes 600: its low seven bits, 58, gain the continuation bit to give D8,
  // and 04 follows. With the tag 08 that makes three bytes, the length after 0A. Frame 1 << 40
  // becomes 1 << 41, five bytes of 80 and a last 40. Frame 0 is written out too, and its literal
  // needs the explicit length 4 because a zero byte would end it early.
  const Case cases[] = {
      {{0, "Blue", "Flag 07", "first frame"}, 0, std::string("\x0A\x02\x08\x00", 4)},
      {{300, "Red", "Note 12", ""}, 4, "\x0A\x03\x08\xD8\x04"},
      {{1, "Cream", "Review 100", "a note\nover two lines"}, 15, "\x0A\x02\x08\x02"},
      {{std::int64_t{1} << 40, "Sky", "Clip 99", "far in"},
       10,
       "\x0A\x07\x08\x80\x80\x80\x80\x80\x40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker.colour);
    auto entry = clip_marker_entry(c.marker);
    ASSERT_TRUE(entry) << entry.error().full_text();
    EXPECT_EQ(entry->record, resolve::testing::marker_record_bytes(
                                 {c.marker.frame, c.marker.note, c.marker.name, c.colour}));
    EXPECT_TRUE(entry->record.starts_with(c.position));
    EXPECT_EQ(entry->frame, c.marker.frame);
    EXPECT_TRUE(entry->own);

    // Read back as any marker blob is.
    auto blob = encode_clip_markers({{*entry}});
    ASSERT_TRUE(blob);
    auto decoded = decode_clip_markers(*blob);
    ASSERT_TRUE(decoded) << decoded.error().full_text();
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].record, entry->record);
    EXPECT_EQ((*decoded)[0].frame, c.marker.frame);
    EXPECT_TRUE((*decoded)[0].own);
  }
}

TEST(ClipMarkerRecord, TakesOnlyResolvesColourNamesInTheirCase) {
  for (const char* colour : {"blue", "BLUE", "Blue ", "", "Orange", "Magenta"}) {
    auto entry = clip_marker_entry({10, colour, "Flag 01", ""});
    ASSERT_FALSE(entry) << colour;
    EXPECT_EQ(entry.error().full_text(), std::string(colour) + " is not a Resolve marker colour");
  }
  // Listed in the order of their stored numbers: the index is the colour expected in the record,
  // so Blue is 0, Mint 11 and Cream 15.
  const char* sixteen[] = {"Blue",   "Cyan",    "Green", "Yellow",   "Red", "Pink",
                           "Purple", "Fuchsia", "Rose",  "Lavender", "Sky", "Mint",
                           "Lemon",  "Sand",    "Cocoa", "Cream"};
  for (unsigned i = 0; i < 16; ++i) {
    auto entry = clip_marker_entry({10, sixteen[i], "Flag 01", ""});
    ASSERT_TRUE(entry) << sixteen[i];
    EXPECT_EQ(entry->record, resolve::testing::marker_record_bytes({10, "", "Flag 01", i}));
  }
}

// clip-a starts with Hero at 100, Flag 01 at 150 and Focus? at 200. Flag 01 is dropped even though
// the new marker is at another frame, and Note 02 goes in at 120, between the two that stay.
TEST_F(ClipMarkerWriter, OwnMarkersGiveWayOthersStayByteForByteAndAllAreSortedByFrame) {
  make(marked_project());
  const auto before = row_of("clip-a");
  ASSERT_TRUE(before);
  const MarkerMap asked = {{"clip-a", {{120, "Green", "Note 02", "look again"}}}};
  auto written = write_clip_markers(db, asked);
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(*written, 1u);

  const auto after = row_of("clip-a");
  ASSERT_TRUE(after);
  // A row that changes is updated in place: the self-check pairs records by id and refuses a
  // changed map or saved time.
  EXPECT_EQ(after->id, before->id);
  EXPECT_EQ(after->saved_time, before->saved_time);
  EXPECT_EQ(after->map_id, before->map_id);
  const auto markers = markers_of("clip-a");
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].record, resolve::testing::marker_record_bytes(k_hero));
  EXPECT_EQ(markers[1].record,
            resolve::testing::marker_record_bytes({120, "look again", "Note 02", 2}));
  EXPECT_EQ(markers[2].record, resolve::testing::marker_record_bytes(k_check));
  EXPECT_EQ(markers[1].frame, 120);

  // Asked again, there is nothing to write.
  const std::string blob = after->fields;
  written = write_clip_markers(db, asked);
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(row_of("clip-a")->fields, blob);
}

TEST_F(ClipMarkerWriter, AtOneFrameMarkersKeptComeBeforeNewOnesInTheOrderAsked) {
  make(marked_project());
  // Two of these share frame 100 with Hero, and the one for frame 0 is asked last. The result has
  // to be Flag 04, Hero, Flag 03, Flag 02 and then Focus? at 200: sorted by frame, with ties left
  // in the order asked. Flag 01 at 150 is gone.
  const MarkerMap asked = {{"clip-a",
                            {{100, "Red", "Flag 03", "second"},
                             {100, "Blue", "Flag 02", "third"},
                             {0, "Blue", "Flag 04", "first"}}}};
  auto written = write_clip_markers(db, asked);
  ASSERT_TRUE(written) << written.error().full_text();
  const auto markers = markers_of("clip-a");
  std::vector<std::string> order;
  for (const MarkerEntry& m : markers) order.push_back(m.record);
  EXPECT_EQ(order, (std::vector<std::string>{
                       resolve::testing::marker_record_bytes({0, "first", "Flag 04", 0}),
                       resolve::testing::marker_record_bytes(k_hero),
                       resolve::testing::marker_record_bytes({100, "second", "Flag 03", 4}),
                       resolve::testing::marker_record_bytes({100, "third", "Flag 02", 0}),
                       resolve::testing::marker_record_bytes(k_check)}));
}

TEST_F(ClipMarkerWriter, AnEmptyListRemovesOwnMarkersAndARowLeftEmpty) {
  make(marked_project());
  // clip-b holds only own markers, clip-c has no row at all, clip-a keeps two of others.
  auto written = write_clip_markers(db, MarkerMap{{"clip-a", {}}, {"clip-b", {}}, {"clip-c", {}}});
  ASSERT_TRUE(written) << written.error().full_text();
  // clip-a loses Flag 01 and clip-b its whole row, which makes two; clip-c had nothing to remove
  // and isn't counted.
  EXPECT_EQ(*written, 2u);
  EXPECT_FALSE(row_of("clip-b"));
  EXPECT_FALSE(row_of("clip-c"));
  const auto markers = markers_of("clip-a");
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].record, resolve::testing::marker_record_bytes(k_hero));
  EXPECT_EQ(markers[1].record, resolve::testing::marker_record_bytes(k_check));
}

TEST_F(ClipMarkerWriter, ANewRowBelongsToTheClipTheMapAndTheProjectsAge) {
  // The project's age and the saved time expected from it: the age is copied unchanged, and a
  // project without one gives 0.
  struct Case {
    std::optional<std::int64_t> age;
    std::int64_t saved_time;
  };
  for (const Case& c : {Case{86'400'000, 86'400'000}, Case{std::nullopt, 0}}) {
    SCOPED_TRACE(c.saved_time);
    test::TempDir folder;
    file = folder / "Project.db";
    ProjectFixture project = marked_project();
    project.media_pool.push_back("clip-d");
    project.age_ms = c.age;
    make(project);
    auto written =
        write_clip_markers(db, MarkerMap{{"clip-c", {{5, "Mint", "Flag 01", "new"}}},
                                         {"clip-d", {{7, "Cocoa", "Flag 02", "new too"}}}});
    ASSERT_TRUE(written) << written.error().full_text();
    EXPECT_EQ(*written, 2u);

    std::set<std::string> ids;
    for (const char* clip : {"clip-c", "clip-d"}) {
      const auto row = row_of(clip);
      ASSERT_TRUE(row) << clip;
      // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
      EXPECT_TRUE(std::regex_match(
          row->id,
          std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << row->id;
      ids.insert(row->id);
      EXPECT_EQ(row->db_type, "Sm2MpItemLockableBlob");
      EXPECT_EQ(row->map_id, std::string(resolve::testing::k_fixture_marker_map));
      EXPECT_EQ(row->saved_time, c.saved_time);
    }
    EXPECT_EQ(ids.size(), 2u);
    const auto markers = markers_of("clip-c");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].record, resolve::testing::marker_record_bytes({5, "new", "Flag 01", 11}));
  }
}

TEST_F(ClipMarkerWriter, WithoutAMarkerMapExistingRowsAreStillUpdated) {
  make(marked_project());
  // Only a new row needs a map to belong to, and clip-a has its row already. The three markers are
  // Flag 09 at frame 1, Hero and Focus?.
  sql("DELETE FROM BtLockableBlobMap");
  auto written = write_clip_markers(db, MarkerMap{{"clip-a", {{1, "Blue", "Flag 09", ""}}}});
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(markers_of("clip-a").size(), 3u);
}

// Each project, the markers asked, the error, and no row changed.
TEST_F(ClipMarkerWriter, RefusesWhatItCantWriteSafely) {
  struct Case {
    const char* what;
    std::string damage;
    MarkerMap asked;
    std::string error;
  };
  const std::string marker_row =
      "INSERT INTO BtLockableBlob VALUES ('extra', 'Sm2MpItemLockableBlob', '" +
      std::string(resolve::testing::k_fixture_marker_map) + "', ";
  // The ghost case asks for no markers and has a broken blob, so its error shows that the media
  // pool is checked before the row is decoded. The UPDATEs of FieldsBlob damage every marker row.
  // The cases about the map, the project row and the age use clip-c, because those matter only
  // when a row is new. The age '1 day' doesn't read as a number, so SQLite keeps it as text even
  // in an integer column, and the error names the whole coalesce expression.
  const Case cases[] = {
      {"a clip not in the media pool, whose row is damaged too",
       marker_row + "x'00', 'ghost', 1)",
       {{"ghost", {}}},
       "a clip Montaro was to mark isn't in this project"},
      {"a clip with two marker rows",
       marker_row + resolve::testing::sql_blob(resolve::testing::marker_blob_bytes({})) +
           ", 'clip-a', 1)",
       {{"clip-a", {}}},
       "a clip has its markers twice, an unknown layout"},
      {"a marker row that isn't a marker blob",
       "UPDATE BtLockableBlob SET FieldsBlob = x'0001'",
       {{"clip-a", {}}},
       "a clip's markers have an unknown layout"},
      {"a marker row without a blob",
       "UPDATE BtLockableBlob SET FieldsBlob = NULL",
       {{"clip-a", {}}},
       "column FieldsBlob holds null, expected blob"},
      {"a colour in lower case",
       "",
       {{"clip-a", {{1, "blue", "Flag 01", ""}}}},
       "blue is not a Resolve marker colour"},
      {"no marker map when a row is new",
       "DELETE FROM BtLockableBlobMap",
       {{"clip-c", {{1, "Blue", "Flag 01", ""}}}},
       "the project's marker records have an unknown layout (0 maps)"},
      {"two marker maps when a row is new",
       "INSERT INTO BtLockableBlobMap VALUES ('second', 'Sm2LockableBlobMap')",
       {{"clip-c", {{1, "Blue", "Flag 01", ""}}}},
       "the project's marker records have an unknown layout (2 maps)"},
      {"no project row when a row is new",
       "DELETE FROM SM_Project",
       {{"clip-c", {{1, "Blue", "Flag 01", ""}}}},
       "the query returned no row"},
      {"the project's age as text",
       "UPDATE SM_Project SET ProjectAgeInMs = '1 day'",
       {{"clip-c", {{1, "Blue", "Flag 01", ""}}}},
       "column coalesce(ProjectAgeInMs, 0) holds text, expected integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    file = folder / "Project.db";
    make(marked_project());
    sql(c.damage);
    // Taken after the damage, so the last comparison shows only what the write did. A null blob
    // reads as empty fields here, which lets the damaged rows be listed too.
    const auto before = rows();
    auto written = write_clip_markers(db, c.asked);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().full_text(), c.error);
    EXPECT_EQ(rows(), before);
  }
}

TEST_F(ClipMarkerWriter, AnotherClipsDamagedRowIsNotRead) {
  make(marked_project());
  // clip-z's row has the right type and map but a null blob, the same damage that makes the write
  // fail when it is on a clip being marked.
  sql("INSERT INTO BtLockableBlob VALUES ('other', 'Sm2MpItemLockableBlob', '" +
      std::string(resolve::testing::k_fixture_marker_map) + "', NULL, 'clip-z', 1)");
  auto written = write_clip_markers(db, {{"clip-c", {{1, "Blue", "Flag 01", ""}}}});
  ASSERT_TRUE(written) << written.error().full_text();
  EXPECT_EQ(*written, 1u);
}

}  // namespace
}  // namespace montaro::resolve::clip_marker_writer_tests
