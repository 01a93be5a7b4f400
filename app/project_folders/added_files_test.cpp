/*
 * Tests the choice of added files at three depths. The first fixture hands added_files_task a
 * ForeignFiles built by hand and real files in a temporary folder, so the walk and the order of
 * the rules are tested without a database. The second fills the tables and documents and checks
 * what read_foreign_files makes of them. The last runs project_added_files from end to end with
 * two members, where Bob's announcement decides about a file of Ann's. Expected sets keep the
 * walked spelling, while hand-made prefixes and keys are lower-cased as the code expects.
 */
#include "app/project_folders/added_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/settings.hpp"
#include "app/shares/announcement.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the text byte for byte, so a file's size is the length of its text. The copy
// checks depend on those sizes.
void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(SkippedProjectFiles, CachesHiddenAndPartialNamesAreNeverAdded) {
  // The mixed case of "x.PART" and "CacheClip" checks the lowering, and "Footage/OptimizedMedia"
  // that a cache folder counts below the top too.
  for (const char* skipped :
       {"CacheClip/x.mov", "Footage/OptimizedMedia/y.mov", "Resolve Projects/p.drp",
        ".thumbs/z.png", "a/.git/config", "~$notes.docx", "Thumbs.db", "Desktop.ini", "x.PART",
        "y.crdownload", "z.tmp", "Shortcut.lnk", "Old.montaro-moving/a.mov", "a/b.partial"}) {
    EXPECT_TRUE(is_skipped_project_file(skipped)) << skipped;
  }
  // Near misses: the project folder's name below the top, a suffix that isn't at the end, a suffix
  // without its dot, and folder names borne by files.
  for (const char* kept : {"Footage/Resolve projects/p.drp", "clip.partial.mov", "partial",
                           "Footage/a.mov", "cacheclip", "resolve projects"}) {
    EXPECT_FALSE(is_skipped_project_file(kept)) << kept;
  }
}

TEST(UnopenedShareDocs, OnlyAnEmptyAnnouncementCounts) {
  server::Doc share, note;
  share.id = "share:7:1";
  share.body = "{}";
  note.id = "note:1";
  EXPECT_FALSE(has_unopened_share_doc({share, note}));
  share.body.clear();
  EXPECT_TRUE(has_unopened_share_doc({note, share}));
}

// One folder holding the user's files beside downloads, a nested share and copies of files
// another PC announced.
class AddedFilesTask : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"Footage/a.mov", "Footage/copy.mov", "Other/copy.mov", "Footage/Big/copy.mov",
          "Dl/Clips/got.mov", "Dl/Clips/coming.mov", "Dl/Clips/was.mov", "Dl/Clips/mine.mov",
          "Nested/x.mov", "desktop.ini"}) {
      // "same bytes" is 10 bytes long, the size in the other_copies key below.
      put_file(dir / name, "same bytes");
    }
    // 16 bytes: no key {"footage", 16} exists, so this file counts without being hashed.
    put_file(dir / "Footage/bigger.mov", "same bytes, more");
    put_file(dir / "Footage/a.mov", "own bytes!");  // the announced size, another digest
    const std::string sha = engine::blobs::sha256_hex("same bytes");
    // The matching digest comes last and in upper case, so the loop has to pass two others and
    // compare without regard to case.
    foreign.other_copies[{"footage", 10}] = {"", std::string(64, '0'), upper(sha)};
    foreign.download_places.push_back({"dl/", {"clips/mine.mov"}, {}});
    foreign.download_places.push_back({"dl/clips/", {"got.mov"}, {"coming.mov", "was.mov"}});
    foreign.nested_shares = {"nested/"};
    // Two of these are ruled out before `published` is asked: got.mov as received, x.mov as
    // nested. was.mov is also expected, and being published keeps it in.
    foreign.published = {"dl/clips/got.mov", "dl/clips/was.mov", "nested/x.mov"};
  }
  test::TempDir dir;
  ForeignFiles foreign;
};

// Footage/copy.mov drops out as its folder, size and digest all match. The same bytes in Other and
// Footage/Big stay, because their keys are {"other", 10} and {"footage/big", 10}. coming.mov is
// expected and unpublished, so it goes.
TEST_F(AddedFilesTask, LeavesOutWhatCameFromElsewhere) {
  auto added = added_files_task(dir.path(), foreign);
  ASSERT_TRUE(added);
  // The innermost place decides: "mine.mov" is received only by the outer one.
  EXPECT_EQ(*added, (AddedFiles{"Dl/Clips/mine.mov", "Dl/Clips/was.mov", "Footage/Big/copy.mov",
                                "Footage/a.mov", "Footage/bigger.mov", "Other/copy.mov"}));
}

// The extra place has empty lists and an equal prefix, so `>=` in counts_as_added picks it over
// the earlier one. got.mov and coming.mov then count, being neither received nor expected there.
TEST_F(AddedFilesTask, AFileAddedLaterCountsAndAPlaceOfTheSameFolderAsAnotherIsConsultedLast) {
  put_file(dir / "Footage/new.mov", "new");
  // Two places at one folder: only the later one counts.
  foreign.download_places.push_back({"dl/clips/", {}, {}});
  auto added = added_files_task(dir.path(), foreign);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->contains("Footage/new.mov"));
  EXPECT_TRUE(added->contains("Dl/Clips/got.mov"));
  EXPECT_TRUE(added->contains("Dl/Clips/coming.mov"));
}

TEST_F(AddedFilesTask, AnEmptyFolderAddsNothingAndAMissingOneGivesNoAnswer) {
  fs::create_directories(dir / "empty");
  EXPECT_EQ(added_files_task(dir / "empty", foreign), AddedFiles{});
  EXPECT_FALSE(added_files_task(dir / "missing", foreign));
}

server::Doc share_doc(std::string id, std::int64_t device, std::string body) {
  server::Doc doc;
  doc.id = std::move(id);
  doc.device_id = server::DeviceId(device);
  doc.body = std::move(body);
  return doc;
}

std::string announcing(std::optional<std::string> project, std::vector<shares::CatalogItem> items) {
  shares::ShareAnnouncement a;
  a.folder_name = "Footage";
  a.ticket = "blobticket";
  a.project = std::move(project);
  a.catalog = std::move(items);
  return shares::write_share_announcement(a);
}

shares::CatalogItem item(std::string path, std::uint64_t size, std::string sha) {
  return {.path = std::move(path),
          .size = size,
          .blake3 = std::string(64, 'b'),
          .sha256 = std::move(sha)};
}

class ForeignFilesOfAFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    t.set("server_device_id", "7");
    // Two of the four places yield an entry. share:9:3 lies outside the folder and share:9:4 is
    // the folder itself, for which part_inside gives nothing.
    sql("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES "
        "(1, 'share:9:1', '" +
        (folder / "Dl/Clips").string() +
        "', 'download', 1), "
        "(2, 'share:9:2', '" +
        (folder / "From 2").string() +
        "', 'download', 1), "
        "(1, 'share:9:3', '" +
        (here / "Elsewhere").string() +
        "', 'download', 1), "
        "(1, 'share:9:4', '" +
        folder.string() + "', 'download', 1)");
    // The done row must leave no trace of finished.mov; the paused and queued rows give their
    // keys.
    sql("INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id, "
        "expected) VALUES "
        "('t', 'd', 'paused', 1, 1, 1, 'share:9:1', '{\"Coming.MOV\":1}'), "
        "('t', 'd', 'done', 1, 1, 1, 'share:9:1', '{\"finished.mov\":1}'), "
        "('t', 'd', 'queued', 1, 1, 2, 'share:9:2', '{\"two.mov\":1}')");
    sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES "
        "(1, 'share:9:1', 'Sub/Got.mov', 'x'), (2, 'share:9:2', 'b.mov', 'x')");
    // Seen from share 5, just share 6 is nested: 7 has no project, 8 is in another workspace and 9
    // lies outside the folder.
    sql("INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES "
        "(5, '" +
        folder.string() +
        "', 1, 1, 'p1', 1), "
        "(6, '" +
        (folder / "Nested").string() +
        "', 1, 1, 'p1', 0), "
        "(7, '" +
        (folder / "Library").string() +
        "', 1, 1, NULL, 0), "
        "(8, '" +
        (folder / "Other ws").string() +
        "', 1, 2, 'p1', 0), "
        "(9, '" +
        (here / "Outside").string() + "', 1, 1, 'p1', 0)");
    const std::string sha = std::string(64, 'a');
    // share:8:1 doesn't parse and is passed over without making the read incomplete. share:9:2
    // belongs to project p2 and so gives no copies.
    docs = {
        share_doc("share:9:1", 9, announcing("p1", {item("Sub/Listed.mov", 3, sha)})),
        share_doc("share:9:2", 9, announcing("p2", {item("x/y.mov", 4, sha)})),
        share_doc("share:7:5", 7, announcing("p1", {item("Mine/a.mov", 5, sha)})),
        share_doc("share:8:1", 8, "not an announcement"),
        share_doc("share:8:2", 8,
                  announcing("p1", {item("Footage/A.mov", 10, sha), item("top.mov", 2, "")})),
    };
  }
  void sql(const std::string& text) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  ForeignFilesRead read(std::int64_t share_id = 5) {
    return read_foreign_files(*t.state, share_id, 1, "p1", folder.string(), docs,
                              {"published.mov"});
  }

  test::TestState t;
  test::TempDir dir;
  // Members are initialised in the order they are declared, so `dir` must come before `here` and
  // `here` before `folder`.
  const fs::path here = dir.path();
  const fs::path folder = here / "Film";
  std::vector<server::Doc> docs;
};

// The announcement share:9:1 serves twice: Sub/Listed.mov is expected below its download place and
// is also a copy under {"sub", 3}.
TEST_F(ForeignFilesOfAFolder, DownloadsNestedSharesAndOtherPcsCopiesOfTheProject) {
  const ForeignFilesRead got = read();
  EXPECT_TRUE(got.complete);
  const ForeignFiles& f = got.files;
  ASSERT_EQ(f.download_places.size(), 2u);
  // Workspace 1's place also expects what its announcement lists; another workspace's place
  // only what its download still fetches.
  EXPECT_EQ(f.download_places[0],
            (DownloadPlaceFiles{"dl/clips/", {"sub/got.mov"}, {"coming.mov", "sub/listed.mov"}}));
  EXPECT_EQ(f.download_places[1], (DownloadPlaceFiles{"from 2/", {"b.mov"}, {"two.mov"}}));
  EXPECT_EQ(f.nested_shares, std::vector<std::string>{"nested/"});
  // This PC's own announcement and other projects' stay out.
  const std::map<CopyKey, std::vector<std::string>> copies = {
      {{"footage", 10}, {std::string(64, 'a')}},
      {{"sub", 3}, {std::string(64, 'a')}},
      {{"top.mov", 2}, {""}}};
  EXPECT_EQ(f.other_copies, copies);
  EXPECT_EQ(f.published, std::set<std::string>{"published.mov"});

  // A folder without a share yet: the project's share at that very folder isn't nested either.
  EXPECT_EQ(read(-1).files.nested_shares, std::vector<std::string>{"nested/"});
}

TEST_F(ForeignFilesOfAFolder, WithoutADeviceIdEveryAnnouncementIsAnotherPcs) {
  {
    auto connection = t.state->lock_database();
    // With no setting this_device is -1, which differs from device 7, so Mine/a.mov becomes a
    // copy.
    ASSERT_TRUE(core::delete_setting(*connection, "server_device_id"));
  }
  EXPECT_TRUE(read().files.other_copies.contains(CopyKey{"mine", 5}));
}

TEST_F(ForeignFilesOfAFolder, AFailedReadIsToldAndGivesNoAddedFiles) {
  sql("DROP TABLE received");
  const ForeignFilesRead got = read();
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.files.download_places.size(), 2u);
  EXPECT_TRUE(got.files.download_places[0].received.empty());
  EXPECT_EQ(pending_expected_files(*t.state, 5, 1, "p1", folder.string(), docs, {})
                .download_places.size(),
            2u);
}

TEST_F(ForeignFilesOfAFolder, ReceivedPathsOfOneDownloadInOrder) {
  sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (1, 'share:9:1', 'A.mov', "
      "'x')");
  auto connection = t.state->lock_database();
  auto paths = received_paths(connection->db, 1, "share:9:1");
  ASSERT_TRUE(paths);
  // Compared as sets because the query has no ORDER BY.
  EXPECT_EQ(std::set<std::string>(paths->begin(), paths->end()),
            (std::set<std::string>{"A.mov", "Sub/Got.mov"}));
  EXPECT_TRUE(received_paths(connection->db, 1, "share:9:9")->empty());
}

// Ann's automatic share of her project folder, while Bob announces copies of her files.
class ProjectAddedFiles : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A fatal failure in the base SetUp returns just from that function, so it has to be checked
    // here.
    if (HasFatalFailure()) return;
    put_file(folder / "Footage/a.mov", "ann's own take");
    put_file(folder / "Footage/b.mov", "bob has this");
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES (5, '" +
        folder.string() + "', 1, " + std::to_string(ws.value) + ", 'p1', 1), (6, '" +
        (here / "Loose").string() + "', 1, NULL, NULL, 0)"));
  }
  std::optional<AddedFiles> added(const std::set<std::string>& published = {},
                                  std::int64_t id = 5) {
    return project_added_files(*ann.core.t.state, id, published);
  }

  test::TempDir dir;
  const fs::path here = dir.path();
  const fs::path folder = here / "Film";
};

// Bob's item is 12 bytes long, as is b.mov, so both get the key {"footage", 12} and the digests
// decide, though the name differs in case. a.mov has 14 bytes and is added without a digest.
TEST_F(ProjectAddedFiles, AnotherPcsIdenticalCopyIsNotAddedUnlessPublishedAlready) {
  ASSERT_EQ(added(), (AddedFiles{"Footage/a.mov", "Footage/b.mov"}));
  const std::string bytes = "bob has this";
  put(bob_share + "1", "project:p1",
      announcing("p1",
                 {item("Footage/B.mov", bytes.size(), upper(engine::blobs::sha256_hex(bytes)))}));
  EXPECT_EQ(added(), AddedFiles{"Footage/a.mov"});
  EXPECT_EQ(added({"footage/b.mov"}), (AddedFiles{"Footage/a.mov", "Footage/b.mov"}));
  // Added later: shared with the next publish.
  put_file(folder / "Footage/c.mov", "new");
  EXPECT_EQ(added(), (AddedFiles{"Footage/a.mov", "Footage/c.mov"}));
}

// The first two stop before the service is asked, for an unknown id and for a share without a
// workspace. The third gets as far as the walk, which fails.
TEST_F(ProjectAddedFiles, NoAnswerWithoutAShareOfAWorkspaceOrAFolder) {
  EXPECT_FALSE(added({}, 99));
  EXPECT_FALSE(added({}, 6));
  fs::remove_all(folder);
  EXPECT_FALSE(added());
}

}  // namespace
}  // namespace montaro::project_folders
