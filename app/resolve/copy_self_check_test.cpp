/*
 * Puts self_check_copy through tables of edits, each made by SQL on real SQLite files, and pins
 * the exact error each edit must give, or none. A case builds the fixture project, applies any SQL
 * both files should share, copies the file, edits the copy and runs the check. The tables go from
 * edits allowed whatever was asked, through edits allowed only when asked, to edits that are
 * refused whatever was asked. The expected errors are full texts, so rewording a message means
 * changing the cases too. The last two tests call the settings helpers directly and try a copy
 * that doesn't exist.
 */
#include "app/resolve/copy_self_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/resolve/record_fields.hpp"
#include "app/resolve/setup_blob.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve::copy_self_check_tests {
namespace {

namespace fs = std::filesystem;
using resolve::testing::FixtureClip;
using resolve::testing::FixtureLayout;
using resolve::testing::FixtureMarker;
using resolve::testing::marker_blob_bytes;
using resolve::testing::media_record_bytes;
using resolve::testing::ProjectFixture;
using resolve::testing::setup_blob_bytes;
using resolve::testing::sql_blob;

// The cases treat this marker and the next as made by others: they must survive any marker edit
// with their frame, texts and order unchanged.
const FixtureMarker k_hero{100, "the take to use", "Hero", 4};
const FixtureMarker k_focus{200, "check the focus", "Focus?", 2};
// The cases treat this marker and the next as the program's own, free to be added, replaced or
// removed once markers were asked. Its frame, 150, lies between 100 and 200, so replacing it also
// shows that the others' markers around it may stay as they are.
const FixtureMarker k_own{150, "a review note", "Flag 01", 0};
const FixtureMarker k_other_own{160, "a later review note", "Note 03", 1};

// The rows are chosen for the cases, which reach them by rowid or id. The first marker row, 'm0',
// mixes own and others' markers for clip-a; the second holds only an own one for clip-b; clip-c
// has no row, so a case can insert one. The second video record is written with the compressed
// flag and the first without it. Reordering any of these lists changes what the cases' SQL hits.
ProjectFixture checked_project() {
  ProjectFixture project;
  project.layout = FixtureLayout::writers;
  project.video = {{"D:\\Footage", "a.mov"}, {"D:\\Footage", "b.mov", true}};
  project.audio = {{"D:\\Sound", "take.wav"}};
  project.timeline_paths = {"D:\\Footage\\a.mov", "D:\\Footage\\b.mov", "D:\\Sound\\take.wav"};
  project.media_pool = {"clip-a", "clip-b", "clip-c"};
  project.markers = {{"clip-a", {k_hero, k_own, k_focus}}, {"clip-b", {k_other_own}}};
  return project;
}

// The blob is replaced whole, so a marker left out of the list counts as removed. The condition is
// pasted as SQL text and must bring its own quotes.
std::string marker_row_set(const std::vector<FixtureMarker>& markers, const std::string& where) {
  return "UPDATE BtLockableBlob SET FieldsBlob = " + sql_blob(marker_blob_bytes(markers)) +
         " WHERE " + where;
}

// The settings record with one more field outside the working folders' record.
std::string settings_with_an_extra_field() {
  // The field has to land inside the payload, so the blob is decoded, extended and encoded again.
  // The two bytes are a complete field: tag 0x08 is field 1 with wire type 0 (1 * 8 + 0), and its
  // value is 1. The result still decodes, so the refusal comes from the comparison and not from
  // the reader.
  auto payload = decode_setup_blob(setup_blob_bytes(ProjectFixture{}.working_folders));
  EXPECT_TRUE(payload);
  auto blob = encode_setup_blob(*payload + "\x08\x01");
  EXPECT_TRUE(blob);
  return *blob;
}

// One row of a table given to check_cases, filled by position. An oddity that the check must cope
// with in both files goes into the shared SQL; the difference under test goes into the copy's. The
// error is the full text, which lacks the "self-check:" start when a reader fails before anything
// can be compared.
struct Case {
  const char* what;
  std::string both;  // SQL run on the source before it is copied
  std::string copy;  // SQL run on the copy
  SelfCheckAsked asked;
  std::string error;  // empty: the copy is accepted
};

constexpr SelfCheckAsked k_none{};
// Covers the three content edits but leaves triggers_and_views_dropped false, so even with this
// value the schemas must be equal.
constexpr SelfCheckAsked k_all{.name = true, .working_folders = true, .markers = true};
constexpr SelfCheckAsked k_name{.name = true};
constexpr SelfCheckAsked k_folders{.working_folders = true};
constexpr SelfCheckAsked k_markers{.markers = true};
constexpr SelfCheckAsked k_dropped{.triggers_and_views_dropped = true};

// Each case gets its own folder and files, so no edit leaks into the next. A failed ASSERT returns
// from this function and skips the rest of the table, while a failed EXPECT lets the following
// cases run; the trace names the case in either event.
void check_cases(const std::vector<Case>& cases, const ProjectFixture& project) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path source = dir / "Project.db";
    const fs::path copy = dir / "copy.db";
    ASSERT_TRUE(resolve::testing::write_project_db(source, project));
    // Has to run before the file is copied, or the shared change would itself be a difference.
    // Copying the file as it is also keeps the rowids equal, including gaps left by deleted rows.
    auto done = resolve::testing::change_project_db(source, c.both);
    ASSERT_TRUE(done) << done.error().full_text();
    fs::copy_file(source, copy);
    done = resolve::testing::change_project_db(copy, c.copy);
    ASSERT_TRUE(done) << done.error().full_text();
    // Taken after both edits, so the comparison at the end sees only what the check did, such as a
    // journal file left in the folder.
    const auto files = test::folder_tree(dir.path());

    auto checked = self_check_copy(source, copy, c.asked);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().full_text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_text(), c.error);
    }
    EXPECT_EQ(test::folder_tree(dir.path()), files);  // the check only reads
  }
}

// Paths need no permission because the accepted cases pass k_none, but only the folder part may
// differ. D:\Footage\a.mov may become /srv/share/Footage/a.mov; the same record naming c.mov, set
// to NULL or switched to the compressed form is refused even with k_all. The allowance belongs to
// particular tables and not to a column's name: a Clip column added to Sm2MpMedia gets none.
TEST(CopySelfCheck, MediaPathsAndFoldersMayMoveWhateverWasAsked) {
  const std::string moved_a = sql_blob(media_record_bytes({"E:\\Share\\Footage", "a.mov"}));
  // Keeps the compressed flag the source record has, since changing the flag along with the folder
  // would be refused.
  const std::string moved_b = sql_blob(media_record_bytes({"E:\\Share\\Footage", "b.mov", true}));
  check_cases(
      {
          {"an identical copy", "", "", k_none, ""},
          {"an identical copy, everything asked", "", "", k_all, ""},
          {"a timeline path moved", "",
           "UPDATE Sm2TiItem SET MediaFilePath = '/srv/share/Footage/a.mov' WHERE rowid = 1",
           k_none, ""},
          {"media records' folders moved", "",
           "UPDATE BtVideoInfo SET Clip = " + moved_a + " WHERE rowid = 1;" +
               "UPDATE BtVideoInfo SET Clip = " + moved_b + " WHERE rowid = 2",
           k_none, ""},
          {"a timeline path gone", "", "UPDATE Sm2TiItem SET MediaFilePath = NULL WHERE rowid = 2",
           k_all, "self-check: an unexpected change in Sm2TiItem.MediaFilePath"},
          {"a media record gone", "", "UPDATE BtAudioInfo SET Clip = NULL", k_all,
           "self-check: an unexpected change in BtAudioInfo.Clip"},
          {"a media record compressed", "",
           "UPDATE BtVideoInfo SET Clip = " +
               sql_blob(media_record_bytes({"D:\\Footage", "a.mov", true})) + " WHERE rowid = 1",
           k_all, "self-check: an unexpected change in BtVideoInfo.Clip"},
          {"a media record with another file", "",
           "UPDATE BtVideoInfo SET Clip = " +
               sql_blob(media_record_bytes({"D:\\Footage", "c.mov"})) + " WHERE rowid = 1",
           k_all, "self-check: an unexpected change in BtVideoInfo.Clip"},
          {"a media record that can't be read", "",
           "UPDATE BtVideoInfo SET Clip = x'0000000200000002827f' WHERE rowid = 1", k_none,
           "a media record has an unknown flag 0x82"},
          {"a Clip column elsewhere", "ALTER TABLE Sm2MpMedia ADD COLUMN Clip BLOB",
           "UPDATE Sm2MpMedia SET Clip = x'00' WHERE rowid = 1", k_all,
           "self-check: an unexpected change in Sm2MpMedia.Clip"},
      },
      checked_project());
}

// A permission covers its own column only: k_name doesn't excuse moved folders, nor k_folders a
// new name. Even when asked, a name may not become NULL.
TEST(CopySelfCheck, TheNameAndTheWorkingFoldersMayChangeOnlyWhenAsked) {
  // Uses field numbers 37 and 39, as the source does, and changes only their texts. With the texts
  // blanked both records read the same, which is why this edit passes once folders were asked.
  const std::string folders_moved =
      "UPDATE SM_Config SET FieldsBlob = " +
      sql_blob(setup_blob_bytes({{37, "E:\\Cache"}, {39, "E:\\Gallery"}}));
  // The two added fields test the two halves of the settings comparison. Field 38 lies inside the
  // working folders' record but isn't a folder text; the other lies outside that record. Both are
  // refused although folders were asked. Settings that can't be decoded fail with the reader's own
  // message.
  check_cases(
      {
          {"a new name, asked", "", "UPDATE SM_Project SET ProjectName = 'Episode 1 (here)'",
           k_name, ""},
          {"a new name, not asked", "", "UPDATE SM_Project SET ProjectName = 'Episode 1 (here)'",
           k_folders, "self-check: an unexpected change in SM_Project.ProjectName"},
          {"a name gone", "", "UPDATE SM_Project SET ProjectName = NULL", k_all,
           "self-check: an unexpected change in SM_Project.ProjectName"},
          {"new working folders, asked", "", folders_moved, k_folders, ""},
          {"new working folders, not asked", "", folders_moved, k_name,
           "self-check: an unexpected change in SM_Config.FieldsBlob"},
          {"a field added to the working folders' record", "",
           "UPDATE SM_Config SET FieldsBlob = " +
               sql_blob(setup_blob_bytes({{37, "D:\\Cache"}, {38, "x"}, {39, "D:\\Gallery"}})),
           k_folders, "self-check: an unexpected change in SM_Config.FieldsBlob"},
          {"a field added outside the working folders", "",
           "UPDATE SM_Config SET FieldsBlob = " + sql_blob(settings_with_an_extra_field()),
           k_folders, "self-check: an unexpected change in SM_Config.FieldsBlob"},
          {"settings that can't be read", "", "UPDATE SM_Config SET FieldsBlob = x'0001'",
           k_folders, "the project settings have an unknown layout"},
      },
      checked_project());
}

// Rows are paired in rowid order and the first difference is reported, which explains the two
// messages for a removed row. Without row 2 of three, the copy's second row is the old third one,
// so the id column differs first; without row 3 all pairs match and only the count is off. Storage
// class counts as well as value: INTEGER 1 is not REAL 1.0.
TEST(CopySelfCheck, AnyOtherChangeOfARowOrOfTheSchemaIsRefused) {
  // The last cases guard how the SELECT is built. The generated column g must not shift the names,
  // so the change is reported as Extra.b. The quoted table is really named Odd" FROM Sm2MpMedia
  // --, and if its quote weren't doubled, the statement would read Sm2MpMedia instead and miss the
  // change. A table without rowids fails even when identical, because there is no rowid to read
  // by.
  check_cases(
      {
          {"a row another row's trigger would change", "", "UPDATE SM_Project SET Locked = 1",
           k_all, "self-check: an unexpected change in SM_Project.Locked"},
          {"INTEGER 1 where REAL 1.0 was written", "",
           "UPDATE Sm2MpMedia SET Speed = 1 WHERE rowid = 2", k_all,
           "self-check: an unexpected change in Sm2MpMedia.Speed"},
          {"a row removed in the middle", "", "DELETE FROM Sm2TiItem WHERE rowid = 2", k_all,
           "self-check: an unexpected change in Sm2TiItem.Sm2TiItem_id"},
          {"a row removed at the end", "", "DELETE FROM Sm2TiItem WHERE rowid = 3", k_all,
           "self-check: Sm2TiItem changed in number of rows"},
          {"a row added", "", "INSERT INTO Sm2MpMedia VALUES ('clip-z', 'z', 1.0)", k_all,
           "self-check: Sm2MpMedia changed in number of rows"},
          {"a row removed from the source's middle before, the copy the same",
           "DELETE FROM Sm2TiItem WHERE rowid = 2", "", k_all, ""},
          {"an index gone", "", "DROP INDEX BtLockableBlob_BlobOwner", k_none,
           "self-check: the copy's tables differ"},
          {"a view gone", "", "DROP VIEW Sm2MpMediaNames", k_none,
           "self-check: the copy's tables differ"},
          {"a trigger gone", "", "DROP TRIGGER Sm2TiItem_touches_project", k_none,
           "self-check: the copy's tables differ"},
          {"a view and a trigger dropped as asked", "",
           "DROP VIEW Sm2MpMediaNames; DROP TRIGGER Sm2TiItem_touches_project", k_dropped, ""},
          {"only a view dropped when both were asked", "", "DROP VIEW Sm2MpMediaNames", k_dropped,
           "self-check: the copy's tables differ"},
          {"an index gone when triggers and views were dropped", "",
           "DROP VIEW Sm2MpMediaNames; DROP TRIGGER Sm2TiItem_touches_project; "
           "DROP INDEX BtLockableBlob_BlobOwner",
           k_dropped, "self-check: the copy's tables differ"},
          {"SQLite's own tables compared by their schema only", "ANALYZE",
           "UPDATE sqlite_stat1 SET stat = '9 9'", k_none, ""},
          {"SQLite's own table made in the copy", "", "ANALYZE", k_none,
           "self-check: the copy's tables differ"},
          {"a text that isn't UTF-8", "",
           "UPDATE Sm2MpMedia SET Name = CAST(x'ff41' AS TEXT) WHERE rowid = 1", k_none,
           "column 3 holds text that is not UTF-8"},
          {"a table without rowids", "CREATE TABLE Extra (k TEXT PRIMARY KEY, v) WITHOUT ROWID", "",
           k_none, "no such column: rowid"},
          {"a column after a generated one",
           "CREATE TABLE Extra (a TEXT, g AS (a || '!'), b TEXT);"
           "INSERT INTO Extra (a, b) VALUES ('x', 'y')",
           "UPDATE Extra SET b = 'z'", k_none, "self-check: an unexpected change in Extra.b"},
          {"a table whose name holds a quote",
           "CREATE TABLE \"Odd\"\" FROM Sm2MpMedia --\" (v); INSERT INTO \"Odd\"\" FROM "
           "Sm2MpMedia --\" VALUES (1)",
           "UPDATE \"Odd\"\" FROM Sm2MpMedia --\" SET v = 2", k_none,
           "self-check: an unexpected change in Odd\" FROM Sm2MpMedia --.v"},
      },
      checked_project());
}

// Once markers are asked, BtLockableBlob is judged by its markers instead of cell by cell. Own
// markers may come, go or change, and a row holding nothing else may vanish; others' markers must
// keep content and order, and a row that stays must keep its type, map, owner and saved time.
// Without the permission, the ordinary column message appears.
TEST(CopySelfCheck, MarkersOthersMadeMustStayWhenMarkersWereAsked) {
  // An unfinished INSERT: each case adds the blob, the owner, the saved time and the closing
  // bracket. The duplicate-id case cuts this text just before 'new' to put in another id, so that
  // literal must stay findable.
  const std::string row = "INSERT INTO BtLockableBlob VALUES ('new', 'Sm2MpItemLockableBlob', '" +
                          std::string(resolve::testing::k_fixture_marker_map) + "', ";
  // A table made with CREATE TABLE AS SELECT carries over no primary key, which is what lets the
  // duplicate case insert a second 'm1'. An additional column or an absent marker table fails even
  // though both files agree, since the rows can't be read as marker records.
  check_cases(
      {
          {"a new row of own markers", "",
           row + sql_blob(marker_blob_bytes({k_own, k_other_own})) + ", 'clip-c', 5)", k_markers,
           ""},
          {"a new row with another's marker", "",
           row + sql_blob(marker_blob_bytes({k_own, k_hero})) + ", 'clip-c', 5)", k_markers,
           "self-check: an unexpected change in the clips' markers"},
          {"a new row of another type", "",
           "INSERT INTO BtLockableBlob VALUES ('new', 'Sm2TiTimelineLockableBlob', NULL, " +
               sql_blob(marker_blob_bytes({})) + ", 'clip-c', 5)",
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"own markers replaced", "",
           marker_row_set({k_hero, k_other_own, k_focus}, "BtLockableBlob_id = 'm0'"), k_markers,
           ""},
          {"own markers replaced, markers not asked", "",
           marker_row_set({k_hero, k_other_own, k_focus}, "BtLockableBlob_id = 'm0'"), k_name,
           "self-check: an unexpected change in BtLockableBlob.FieldsBlob"},
          {"a row of own markers removed", "", "DELETE FROM BtLockableBlob WHERE rowid = 2",
           k_markers, ""},
          {"a row with another's markers removed", "", "DELETE FROM BtLockableBlob WHERE rowid = 1",
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"another's marker removed", "",
           marker_row_set({k_own, k_focus}, "BtLockableBlob_id = 'm0'"), k_markers,
           "self-check: an unexpected change in the clips' markers"},
          {"another's marker moved", "",
           marker_row_set({{101, k_hero.note, k_hero.name, k_hero.colour}, k_own, k_focus},
                          "BtLockableBlob_id = 'm0'"),
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"others' markers that were out of frame order, sorted",
           marker_row_set({k_focus, k_own, k_hero}, "BtLockableBlob_id = 'm0'"),
           marker_row_set({k_hero, k_own, k_focus}, "BtLockableBlob_id = 'm0'"), k_markers,
           "self-check: an unexpected change in the clips' markers"},
          {"a saved time changed", "", "UPDATE BtLockableBlob SET DbSavedTime = 1 WHERE rowid = 2",
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"an owner changed", "", "UPDATE BtLockableBlob SET BlobOwner = 'clip-c' WHERE rowid = 2",
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"a map changed", "",
           "UPDATE BtLockableBlob SET BtLockableBlobMap_id = NULL WHERE rowid = 2", k_markers,
           "self-check: an unexpected change in the clips' markers"},
          {"a type changed", "", "UPDATE BtLockableBlob SET DbType = 'Other' WHERE rowid = 2",
           k_markers, "self-check: an unexpected change in the clips' markers"},
          {"a marker blob that can't be read", "",
           "UPDATE BtLockableBlob SET FieldsBlob = NULL WHERE rowid = 2", k_markers,
           "a clip's markers have an unknown layout"},
          {"an id taken twice",
           "CREATE TABLE Copied AS SELECT * FROM BtLockableBlob; DROP TABLE BtLockableBlob;"
           "ALTER TABLE Copied RENAME TO BtLockableBlob",
           row.substr(0, row.find("'new'")) + "'m1', 'Sm2MpItemLockableBlob', NULL, " +
               sql_blob(marker_blob_bytes({})) + ", 'clip-c', 5)",
           k_markers, "self-check: the marker records have an unknown layout"},
          {"a marker table of another layout", "ALTER TABLE BtLockableBlob ADD COLUMN Extra", "",
           k_markers, "self-check: the marker records have an unknown layout"},
          {"no marker table", "DROP TABLE BtLockableBlob", "", k_markers,
           "self-check: the marker records have an unknown layout"},
      },
      checked_project());
}

// Calls the two helpers that split a settings payload, to show that blanking hides the folder
// texts and nothing else.
TEST(CopySelfCheck, TheWorkingFoldersRecordIsComparedWithItsFolderTextsBlanked) {
  // Held in a named string because both helpers return views into it; a temporary would leave them
  // dangling.
  const std::string payload =
      *decode_setup_blob(setup_blob_bytes({{37, "D:\\Cache"}, {38, "kept"}, {124, "D:\\Proxies"}}));
  auto fields = folder_record_fields_blanked(payload);
  ASSERT_TRUE(fields) << fields.error().full_text();
  ASSERT_EQ(fields->size(), 4u);  // the fixture's field 1 first
  EXPECT_EQ((*fields)[0].number, 1u);
  EXPECT_FALSE((*fields)[0].raw.empty());
  // Number and wire type (2, length-delimited) remain when the text is blanked, so a folder field
  // that is added, removed or reordered still shows as a difference.
  EXPECT_EQ((*fields)[1], (BlankedFolderField{37, 2, {}}));
  // Field 38 isn't a folder text and keeps its raw bytes, tag and length included. Its tag is 38 *
  // 8 + 2 = 306, written as the varint B2 02; then come the length 4 and the four letters, seven
  // bytes in all.
  EXPECT_EQ((*fields)[2].raw, std::string_view("\xB2\x02\x04kept", 7));
  EXPECT_EQ((*fields)[3], (BlankedFolderField{124, 2, {}}));

  auto outside = settings_fields_outside_folders(payload);
  ASSERT_TRUE(outside);
  ASSERT_EQ(outside->size(), 2u);
  // Tag 0x2A is field 5, length-delimited (5 * 8 + 2 = 42), and 0x11 is the text's length, 17. The
  // folders' record itself is absent from this list.
  EXPECT_TRUE((*outside)[0].starts_with("\x2A\x11timeline settings"));
}

// SQLite creates a missing file unless it is told not to, and an empty database would then be
// compared in place of a clear failure to open.
TEST(CopySelfCheck, AMissingDatabaseIsNotMade) {
  test::TempDir dir;
  ASSERT_TRUE(resolve::testing::write_project_db(dir / "Project.db", checked_project()));
  auto checked = self_check_copy(dir / "Project.db", dir / "copy.db", k_none);
  ASSERT_FALSE(checked);
  // Compares message() alone, so the case doesn't depend on any cause attached to the error.
  EXPECT_EQ(checked.error().message(), "can't open " + (dir / "copy.db").string());
  EXPECT_FALSE(fs::exists(dir / "copy.db"));
}

}  // namespace
}  // namespace montaro::resolve::copy_self_check_tests
