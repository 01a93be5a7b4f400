/*
 * Builds a small Resolve project in a temporary folder, runs make_project_copy on it, and checks
 * the report, the copy and the source. A run that should succeed is read back through the
 * project's own readers or compared with self_check_copy. A run that should fail is judged by its
 * exact error text or code and, in nearly every test, by a snapshot of the whole temporary folder
 * taken before the call and again after it. Faults go in through SQL on the source, through files
 * put in the way, or through the begun hook, which acts inside the copy's transaction.
 */
#include "app/resolve/project_copy.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/resolve/copy_self_check.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve::project_copy_tests {
namespace {

namespace fs = std::filesystem;
using resolve::testing::FixtureLayout;
using resolve::testing::FixtureMarker;
using resolve::testing::marker_record_bytes;
using resolve::testing::ProjectFixture;

// The fields run frame, note, name, colour number, while ClipMarker in the edits runs frame,
// colour name, name, note. The Green marker asked for below is therefore expected back with colour
// 2, and the Mint one with 11.
const FixtureMarker k_hero{100, "the take to use", "Hero", 4};
const FixtureMarker k_focus{200, "check the focus", "Focus?", 2};
// The one marker of clip-a that new markers replace: the first test finds frames 100 and 200 kept
// and this one at 150 gone.
const FixtureMarker k_own{150, "a review note", "Flag 01", 0};

// The expected counts in the tests are worked out from these rows, so a change here moves them.
// The rows mix paths that share_remap covers, paths on E: that it doesn't, and entries with no
// folder or no path at all.
ProjectFixture copied_project() {
  ProjectFixture project;
  project.layout = FixtureLayout::writers;
  // Row order matters: the first test reads rowid 1 as a plain record and rowid 2, b.mov with its
  // extra true, as a compressed one.
  project.video = {{"D:\\Footage", "a.mov"},
                   {"D:\\Footage", "b.mov", true},
                   {"E:\\Elsewhere", "x.mov"},
                   {std::nullopt, "no folder.mov"}};
  project.audio = {{"D:\\Sound", "take.wav"}};
  // Six timeline rows: three lie under remapped folders, two repeat the same E: path, and one is
  // empty.
  project.timeline_paths = {"D:\\Footage\\a.mov",   "E:\\Elsewhere\\x.mov", "D:\\Footage\\b.mov",
                            "E:\\Elsewhere\\x.mov", "D:\\Sound\\take.wav",  ""};
  project.media_pool = {"clip-a", "clip-b", "clip-c"};
  project.markers = {{"clip-a", {k_hero, k_own, k_focus}}};
  return project;
}

// One source folder ends in a backslash and the other doesn't. Both must join cleanly, so
// D:\Sound\take.wav becomes /srv/share/Sound/take.wav with a single separator.
RemapTable share_remap() {
  return trim_folder_list(
      {{"D:\\Footage", "/srv/share/Footage"}, {"D:\\Sound\\", "/srv/share/Sound"}});
}

// What a project folder holds besides its database.
const std::map<std::string, std::string> k_other_files = {
    {"Gallery/still 1.dpx", std::string("DPX\0\x01\x02", 6)},
    {"Gallery/Deeper/notes.txt", "notes"},
    {"thumb.jpg", "jpeg"}};

class ProjectCopy : public ::testing::Test {
 protected:
  void SetUp() override { make_source(copied_project()); }

  // Starts from an empty source folder each time, so tests that loop over cases can call it again
  // to undo the last case's damage. It touches only the source; what a case leaves elsewhere in
  // the temporary folder has to be removed by the test. It returns void because the ASSERT macros
  // need that.
  void make_source(const ProjectFixture& project) {
    fs::remove_all(source);
    // Left empty on purpose of the check below: a copy that only followed files would lose this
    // folder.
    fs::create_directories(source / "Cache");
    auto written = resolve::testing::write_project_db(source / "Project.db", project);
    ASSERT_TRUE(written) << written.error().full_text();
    // The .dpx content is built with an explicit length of 6 because it holds a NUL byte, so a
    // copy that stopped there would show as different.
    for (const auto& [name, content] : k_other_files) test::put_file(source / name, content);
    // A mode set explicitly, so the copy has to carry the permissions over and can't pass by
    // taking the default for new files.
    fs::permissions(source / "thumb.jpg", fs::perms(0640));
  }
  void change_source(const std::string& sql) {
    auto done = resolve::testing::change_project_db(source / "Project.db", sql);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // Every folder and file of the test, the source and the target's place among them.
  std::map<std::string, std::string> everything() { return test::folder_tree(dir.path()); }

  // Must stay declared before source and target, whose initialisers use it: members are
  // initialised in the order of declaration.
  test::TempDir dir;
  fs::path source = dir / "Library" / "Episode 1";
  // Neither Copies nor For this PC exists at the start, so a successful copy has to make the
  // folders above the target, and a failed one has to take them away again.
  fs::path target = dir / "Copies" / "For this PC" / "Episode 1";
};

// Lists one level only, and throws when the folder doesn't exist, so a call that returns also
// shows the folder is there.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Locked is the column that the fixture's trigger changes when it is allowed to run, which makes
// it the sign of whether it did.
base::Result<std::int64_t> project_locked(const fs::path& db_file) {
  MONTARO_TRY(auto db, open_project_db_read_only(db_file));
  return db.query_int("SELECT Locked FROM SM_Project");
}

TEST_F(ProjectCopy, RemapsRenamesMarksAndChecksTheCopy) {
  const auto before = everything();
  CopyEdits edits;
  edits.remap = share_remap();
  edits.new_name = "Episode 1 (this PC)";
  // Field 40 has no entry in the fixture's settings record. It must not be added, so of the two
  // texts given only field 37 counts as rewritten.
  edits.working_folders =
      std::map<std::uint64_t, std::string>{{37, "/srv/share/Cache"}, {40, "not in the record"}};
  // clip-a already has markers, so the new one is merged with them; clip-c has none, so its row is
  // new. Both count, giving markers_written 2, and clip-b isn't named.
  edits.markers = std::map<std::string, std::vector<ClipMarker>>{
      {"clip-a", {{120, "Green", "Note 02", "look again"}}},
      {"clip-c", {{5, "Mint", "Flag 03", ""}}}};
  auto report = make_project_copy(source, target, edits);
  ASSERT_TRUE(report) << report.error().full_text();
  // a.mov and b.mov from the video rows plus take.wav from the audio rows; x.mov has no mapping
  // and the fourth video row has no folder.
  EXPECT_EQ(report->clips_rewritten, 3u);
  EXPECT_EQ(report->paths_rewritten, 3u);
  // The media records give the bare folder and the timeline gives the whole path, so E: appears in
  // both forms. The path stands in two timeline rows but once in the set, and the missing folder
  // and the empty path aren't listed.
  EXPECT_EQ(report->kept, (std::set<std::string>{"E:\\Elsewhere", "E:\\Elsewhere\\x.mov"}));
  EXPECT_EQ(report->folders_rewritten, 1u);
  EXPECT_EQ(report->markers_written, 2u);

  // The source is as it was; the copy stands at the target, and nothing else was made.
  auto after = everything();
  // Goes through the old entries only, since the new tree also holds the copy. An entry that
  // vanished reads as an empty string from the map and so fails the comparison.
  for (const auto& [name, content] : before) {
    EXPECT_EQ(after[name], content) << name;
  }
  // Exact sets rather than a check for existence: a working folder left beside the target would
  // show up here.
  EXPECT_EQ(names_in(dir / "Copies"), (std::set<std::string>{"For this PC"}));
  EXPECT_EQ(names_in(dir / "Copies" / "For this PC"), (std::set<std::string>{"Episode 1"}));
  EXPECT_EQ(names_in(target),
            (std::set<std::string>{"Project.db", "Gallery", "Cache", "thumb.jpg"}));
  for (const auto& [name, content] : k_other_files) {
    EXPECT_EQ(test::read_file(target / name), content) << name;
  }
  EXPECT_TRUE(fs::is_directory(target / "Cache"));
  EXPECT_EQ(fs::status(target / "thumb.jpg").permissions(), fs::perms(0640));

  auto summary = project_summary(target / "Project.db");
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->project_name, "Episode 1 (this PC)");
  EXPECT_EQ(summary->media_pool_paths,
            (std::set<std::string>{"/srv/share/Footage/a.mov", "/srv/share/Footage/b.mov",
                                   "/srv/share/Sound/take.wav", "E:\\Elsewhere\\x.mov"}));
  EXPECT_EQ(summary->timeline_paths,
            (std::set<std::string>{"/srv/share/Footage/a.mov", "/srv/share/Footage/b.mov",
                                   "/srv/share/Sound/take.wav", "E:\\Elsewhere\\x.mov"}));
  auto folders = project_working_folders(target / "Project.db");
  ASSERT_TRUE(folders) << folders.error().full_text();
  // Field 39 wasn't in the edits and keeps its Windows path, and field 40 stays absent.
  EXPECT_EQ(*folders,
            (std::map<std::uint64_t, std::string>{{37, "/srv/share/Cache"}, {39, "D:\\Gallery"}}));

  auto db = open_project_db_read_only(target / "Project.db");
  ASSERT_TRUE(db);
  // A compressed record stays compressed, a plain one plain.
  for (const auto& [rowid, flag] : {std::pair{1, k_payload_plain}, std::pair{2, k_payload_zstd}}) {
    // Both rows were remapped, so both blobs were written anew; an untouched blob would prove
    // nothing about keeping the flag.
    auto clip = db->query("SELECT Clip FROM BtVideoInfo WHERE rowid = ?1", rowid);
    ASSERT_TRUE(clip && *clip->step());
    const auto blob = *clip->column_blob(0);
    auto record = parse_media_record_header(
        std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->flag, flag);
  }
  auto reader = ClipMarkerReader::prepare(*db);
  ASSERT_TRUE(reader);
  auto clip_a = reader->read("clip-a");
  ASSERT_TRUE(clip_a) << clip_a.error().full_text();
  std::vector<std::string> records;
  for (const MarkerEntry& m : clip_a->markers) records.push_back(m.record);
  // The result is in frame order, 100, 120, 200, with the new marker placed between the two that
  // were kept.
  EXPECT_EQ(records,
            (std::vector<std::string>{marker_record_bytes(k_hero),
                                      marker_record_bytes({120, "look again", "Note 02", 2}),
                                      marker_record_bytes(k_focus)}));
  auto clip_c = reader->read("clip-c");
  ASSERT_TRUE(clip_c) << clip_c.error().full_text();
  ASSERT_EQ(clip_c->markers.size(), 1u);
  EXPECT_EQ(clip_c->markers[0].record, marker_record_bytes({5, "", "Flag 03", 11}));
}

TEST_F(ProjectCopy, EditsThatChangeNothingLeaveAnEqualCopy) {
  change_source("INSERT INTO SM_Config VALUES ('s2', NULL)");  // never read without folders
  CopyEdits edits;
  edits.new_name = "Episode 1";
  auto report = make_project_copy(source, target, edits);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->clips_rewritten + report->paths_rewritten + report->folders_rewritten +
                report->markers_written,
            0u);
  // With an empty remap each path counts as kept: the three distinct media folders and the four
  // distinct timeline paths.
  EXPECT_EQ(report->kept, (std::set<std::string>{"D:\\Footage", "D:\\Sound", "E:\\Elsewhere",
                                                 "D:\\Footage\\a.mov", "D:\\Footage\\b.mov",
                                                 "D:\\Sound\\take.wav", "E:\\Elsewhere\\x.mov"}));
  EXPECT_TRUE(self_check_copy(source / "Project.db", target / "Project.db", {}));

  // Working folders asked with their own texts: the settings are read and not written.
  fs::remove_all(dir / "Copies");
  // Asking for working folders makes the copy read the settings, and it refuses a project with two
  // settings rows, so the extra row has to go first.
  change_source("DELETE FROM SM_Config WHERE SM_Config_id = 's2'");
  edits = CopyEdits{};
  // The text the record already holds for field 37, so nothing is rewritten and the self-check
  // with no allowed edits still passes.
  edits.working_folders = std::map<std::uint64_t, std::string>{{37, "D:\\Cache"}};
  report = make_project_copy(source, target, edits);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->folders_rewritten, 0u);
  EXPECT_TRUE(self_check_copy(source / "Project.db", target / "Project.db", {}));
}

// The first half shows that edits to the copy don't set off its trigger, though
// drop_triggers_and_views is left false. The second half turns triggers back on to show that the
// self-check would notice.
TEST_F(ProjectCopy, TheCopysTriggersDontRunAndTheSelfCheckCatchesOneThatWould) {
  CopyEdits edits;
  edits.remap = share_remap();
  auto report = make_project_copy(source, target, edits);
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(report->paths_rewritten, 3u);
  // An unreadable value becomes -1, so a failed query can't pass for the expected 0.
  EXPECT_EQ(project_locked(target / "Project.db").value_or(-1), 0);

  // Were the file's trigger let run by the writer, the row it changes is found and the copy gone.
  fs::remove_all(dir / "Copies");
  const auto before = everything();
  const CopyHooks triggers_on{.begun = [](sqlite::Db& copy) -> base::Status {
    int now = -1;
    // SQLite writes the resulting setting to now, so the hook fails loudly if the switch had no
    // effect, and the test can't go on with triggers still off.
    if (sqlite3_db_config(copy.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &now) != SQLITE_OK ||
        now != 1) {
      return base::fail("triggers stay off");
    }
    return {};
  }};
  report = make_project_copy(source, target, edits, triggers_on);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(), "self-check: an unexpected change in SM_Project.Locked");
  EXPECT_EQ(everything(), before);
}

// Each input or fault, the error, and afterwards nothing but what was there before.
TEST_F(ProjectCopy, AFailureRemovesTheCopyAndLeavesTheSourceAsItWas) {
  struct Case {
    const char* what;
    // Run before the snapshot, so this change belongs to the source that must survive untouched.
    std::string source_sql;
    std::string copy_sql;  // run on the copy before the edits, as a trigger or a fault might
    std::function<void(CopyEdits&)> edit;
    std::string error;
  };
  const auto markers_on_a = [](CopyEdits& e) {
    e.markers =
        std::map<std::string, std::vector<ClipMarker>>{{"clip-a", {{120, "Green", "Note 02", ""}}}};
  };
  const auto folders = [](CopyEdits& e) {
    e.working_folders = std::map<std::uint64_t, std::string>{{37, "/srv/share/Cache"}};
  };
  // For cases where the shared remap alone must lead to the error.
  const auto nothing = [](CopyEdits&) {};
  // The cases fail at different stages: reading the source's records, checking the edits asked
  // for, or the self-check after the edits. The first case stores the markers as frames 200, 150,
  // 100, and the copy is refused rather than the others' markers reordered. The Speed case has
  // values that compare equal in SQL, so the self-check must also look at the storage type.
  const Case cases[] = {
      {"others' markers out of frame order",
       "UPDATE BtLockableBlob SET FieldsBlob = " +
           resolve::testing::sql_blob(
               resolve::testing::marker_blob_bytes({k_focus, k_own, k_hero})),
       "", markers_on_a, "self-check: an unexpected change in the clips' markers"},
      {"a row removed in the middle of a table", "", "DELETE FROM Sm2TiItem WHERE rowid = 2",
       nothing, "self-check: an unexpected change in Sm2TiItem.Sm2TiItem_id"},
      {"INTEGER 1 written where REAL 1.0 was", "", "UPDATE Sm2MpMedia SET Speed = 1", nothing,
       "self-check: an unexpected change in Sm2MpMedia.Speed"},
      {"no settings row", "DELETE FROM SM_Config", "", folders,
       "the project settings have an unknown layout (0 settings rows)"},
      {"two settings rows", "INSERT INTO SM_Config SELECT 's2', FieldsBlob FROM SM_Config", "",
       folders, "the project settings have an unknown layout (2 settings rows)"},
      {"a colour Resolve doesn't have", "", "",
       [](CopyEdits& e) {
         // clip-b is in the media pool, so only the colour can be at fault: names are matched with
         // their capitals, as in Green and Mint.
         e.markers = std::map<std::string, std::vector<ClipMarker>>{
             {"clip-b", {{1, "blue", "Flag 01", ""}}}};
       },
       "blue is not a Resolve marker colour"},
      {"a clip that isn't in the project", "", "",
       [](CopyEdits& e) {
         // The marker list is empty, yet the clip is still looked up: an unknown id is an error
         // even with nothing to write for it.
         e.markers = std::map<std::string, std::vector<ClipMarker>>{{"clip-z", {}}};
       },
       "a clip Montaro was to mark isn't in this project"},
      {"a media record that can't be read",
       "INSERT INTO BtAudioInfo VALUES ('bad', 'b', x'0000000200000002827f')", "", nothing,
       "a media record has an unknown flag 0x82"},
      {"a timeline path that isn't text", "UPDATE Sm2TiItem SET MediaFilePath = x'41'", "", nothing,
       "column MediaFilePath holds blob, expected text"},
      {"a settings record that can't be read", "UPDATE SM_Config SET FieldsBlob = x'00'", "",
       folders, "the project settings have an unknown layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_source(copied_project());
    if (!c.source_sql.empty()) change_source(c.source_sql);
    const auto before = everything();
    CopyEdits edits;
    edits.remap = share_remap();
    c.edit(edits);
    const std::string copy_sql = c.copy_sql;
    // The hook runs while make_project_copy is still on the stack, so capturing the local SQL by
    // reference is sound.
    auto report = make_project_copy(
        source, target, edits, {.begun = [&](sqlite::Db& copy) { return copy.exec(copy_sql); }});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), c.error);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectCopy, ALinkBelowTheSourceStopsTheCopyAndLeavesNothing) {
  struct Case {
    const char* what;
    std::function<void()> put;
    std::string entry;
  };
  // The folder link points at the temporary folder that contains the source, so following it would
  // lead the copy back into itself. Opening the pipe to read would block, as nothing writes to it;
  // it has to be refused by its type.
  const Case cases[] = {
      {"a link to a file",
       [&] { fs::create_symlink(source / "thumb.jpg", source / "Gallery" / "link.jpg"); },
       "Gallery/link.jpg"},
      {"a link to a folder outside",
       [&] { fs::create_directory_symlink(dir.path(), source / "Gallery" / "Deeper" / "out"); },
       "Gallery/Deeper/out"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0); }, "pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_source(copied_project());
    const auto before = everything();
    c.put();
    auto report = make_project_copy(source, target, CopyEdits{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(),
              (source / c.entry).string() + " is neither a file nor a folder");
    // Without what was put there (a pipe can't be read to compare), all is as it was.
    fs::remove(source / c.entry);
    EXPECT_EQ(everything(), before);
    EXPECT_FALSE(fs::exists(dir / "Copies"));  // nor the folders above the target
  }

  // The source folder itself may be a link.
  make_source(copied_project());
  // Only entries below the source are refused as links; the path the caller gives is followed.
  fs::create_directory_symlink(source, dir / "Linked project");
  auto report = make_project_copy(dir / "Linked project", target, CopyEdits{});
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_EQ(test::read_file(target / "Gallery/Deeper/notes.txt"), "notes");
}

TEST_F(ProjectCopy, AnythingAtTheTargetIsKeptWhole) {
  // A source the layout check would refuse: the target is refused before the database is opened.
  test::write_file(source / "Project.db", "not a database");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put;
  };
  const Case cases[] = {
      {"an empty folder", [](const fs::path& t) { fs::create_directories(t); }},
      {"a project",
       [](const fs::path& t) {
         test::put_file(t / "Project.db", "someone's project");
         test::put_file(t / "Gallery" / "still.dpx", "still");
       }},
      {"a file", [](const fs::path& t) { test::put_file(t, "a file"); }},
      {"a link to nowhere",
       [](const fs::path& t) {
         fs::create_directories(t.parent_path());
         // A check that follows links would report that nothing is there, so this case needs the
         // target's own entry to be examined.
         fs::create_symlink("/nowhere/at/all", t);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Copies");
    c.put(target);
    const auto before = everything();
    auto report = make_project_copy(source, target, CopyEdits{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(),
              target.string() + " already exists; nothing was replaced");
    EXPECT_EQ(report.error().code(), std::errc::file_exists);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectCopy, ATargetThatCantBeExaminedIsAFailureAndNothingIsRemoved) {
  test::put_file(dir / "Copies" / "a file", "a file");
  fs::create_directories(dir / "Copies" / "kept");
  test::put_file(dir / "Copies" / "kept" / "old.txt", "old");
  // The link points to itself, so any path through it fails with ELOOP.
  fs::create_symlink("loop", dir / "Copies" / "loop");
  struct Case {
    const char* what;
    fs::path target;
    int err;
  };
  // Each error must be reported as a failure to examine, not taken to mean that the target is
  // free. The 300-character name exceeds the 255 that common file systems allow, and its parent
  // folder exists with old.txt in it, which cleaning up must not remove.
  const Case cases[] = {
      {"below a file", dir / "Copies" / "a file" / "Episode 1", ENOTDIR},
      {"below a loop of links", dir / "Copies" / "loop" / "Episode 1", ELOOP},
      {"a name too long", dir / "Copies" / "kept" / std::string(300, 'x'), ENAMETOOLONG},
  };
  const auto before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = make_project_copy(source, c.target, CopyEdits{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "can't examine " + c.target.string());
    EXPECT_EQ(report.error().code(), std::error_code(c.err, std::generic_category()));
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(ProjectCopy, ATargetInsideTheSourceIsNotCopiedIntoItself) {
  const fs::path inside = source / "Copies" / "Episode 1 here";
  auto report = make_project_copy(source, inside, CopyEdits{});
  ASSERT_TRUE(report) << report.error().full_text();
  // The copy holds an empty Copies folder: the folder above the target was already there when the
  // source was walked, but the unfinished copy inside it was skipped.
  EXPECT_TRUE(names_in(inside / "Copies").empty());
  EXPECT_EQ(test::read_file(inside / "Gallery/Deeper/notes.txt"), "notes");
}

TEST_F(ProjectCopy, ATargetThatAppearsMeanwhileIsNotReplaced) {
  // The hook runs after the first look at the target has found it free, so only the final move can
  // discover the other project.
  const CopyHooks someone_else{.begun = [&](sqlite::Db&) -> base::Status {
    test::put_file(target / "Project.db", "someone else's");
    return {};
  }};
  auto report = make_project_copy(source, target, CopyEdits{}, someone_else);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().full_text(), target.string() + " already exists; nothing was replaced");
  // The whole listing is compared, so the finished copy's own folder must be gone too. The parent
  // folder stays, since it now holds someone else's project.
  EXPECT_EQ(test::folder_tree(target.parent_path()),
            (std::map<std::string, std::string>{{"Episode 1", "folder"},
                                                {"Episode 1/Project.db", "someone else's"}}));
}

TEST_F(ProjectCopy, ASourceFolderWithoutAProjectIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const std::string not_a_project =
      source.string() + " has no Project.db: not a Resolve project folder";
  const Case cases[] = {
      {"no database", [&] { fs::remove(source / "Project.db"); }, not_a_project},
      {"a folder of the name",
       [&] {
         fs::remove(source / "Project.db");
         fs::create_directory(source / "Project.db");
       },
       not_a_project},
      {"a link of the name",
       [&] {
         // The link leads to a valid database, so the refusal rests on Project.db being a link and
         // not on its content.
         fs::rename(source / "Project.db", dir / "elsewhere.db");
         fs::create_symlink(dir / "elsewhere.db", source / "Project.db");
       },
       not_a_project},
      {"a layout Montaro doesn't know", [&] { change_source("DROP TABLE BtAudioInfo"); },
       "this Resolve project has an unknown layout (BtAudioInfo.Clip is missing), so Montaro "
       "leaves it alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_source(copied_project());
    // An earlier case leaves this file outside the source, where make_source doesn't reach;
    // removing a file that isn't there is no error.
    fs::remove(dir / "elsewhere.db");
    c.make();
    // Taken after the case has changed the source, so the comparison also shows that no folder was
    // made for the target.
    const auto before = everything();
    auto report = make_project_copy(source, target, CopyEdits{});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), c.error);
    EXPECT_EQ(everything(), before);
  }
}

}  // namespace
}  // namespace montaro::resolve::project_copy_tests
