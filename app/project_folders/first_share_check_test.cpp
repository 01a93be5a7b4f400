/*
 * Tests the first-share decision from its parts upward: the parser of the stored time, the file
 * count with hand-built records of foreign files, the whole decision on a test database, and last
 * the coroutine. Where files are counted, birth times come from a map of file names, so the
 * results don't depend on when the test wrote the files.
 */
#include "app/project_folders/first_share_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/core/settings.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

void put_counted_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FoldersFrom, OnlyUnsignedDecimalsWithinSixtyFourBits) {
  EXPECT_EQ(parse_folders_from("1700000000"), 1700000000u);
  EXPECT_EQ(parse_folders_from("+0"), 0u);
  EXPECT_EQ(parse_folders_from("18446744073709551615"), 18446744073709551615u);
  // One "+" is dropped, so "++1" fails on the second. The last text is one past the 64-bit
  // maximum: before its final 6 the value is 1844674407370955161, above (maximum - 6) / 10, and it
  // is refused before it can wrap.
  for (const char* bad : {"", "+", "-1", "12x", " 1", "1 ", "++1", "18446744073709551616"}) {
    EXPECT_FALSE(parse_folders_from(bad)) << bad;
  }
  EXPECT_EQ(added_checked_key(12, ""), "added_checked:12:");
  EXPECT_EQ(added_checked_key(12, "p1"), "added_checked:12:p1");
}

// Birth times by file name; a name not listed has none.
BirthTimeOf born(std::map<std::string, std::int64_t> seconds) {
  // The lambda owns the map, so the returned function can outlive the argument. Only the last part
  // of a path is looked up: "Private/old3.doc" is found as "old3.doc".
  return
      [seconds = std::move(seconds)](const fs::path& path) -> std::optional<platform::BirthTime> {
        auto found = seconds.find(path.filename().string());
        if (found == seconds.end()) return std::nullopt;
        return platform::BirthTime{found->second, 0};
      };
}

constexpr std::uint64_t k_from = 1'000'000;

// A folder with one file or more for each reason to count or skip. Both texts are ten bytes long,
// so copy.mov and other.mov differ in digest but not in size. The records spell the folders in
// lower case, while the disk has "Dl", "Nested" and "Footage".
class FolderCount : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"old1.doc", "old2.doc", "Private/old3.doc", "new.mov", "Dl/got.mov", "Dl/coming.mov",
          "desktop.ini", "Nested/n.mov", "Footage/copy.mov", "Footage/other.mov"}) {
      put_counted_file(dir / name,
                       std::string(name).ends_with("other.mov") ? "different!" : "same bytes");
    }
    foreign.download_places.push_back({"dl/", {"got.mov"}, {"coming.mov"}});
    foreign.nested_shares = {"nested/"};
    foreign.other_copies[{"footage", 10}] = {engine::blobs::sha256_hex("same bytes")};
  }
  test::TempDir dir;
  ForeignFiles foreign;
  // Everything old but "new.mov".
  const BirthTimeOf birth = born({{"old1.doc", 10},
                                  {"old2.doc", 10},
                                  {"old3.doc", 999'999},
                                  {"new.mov", 1'000'000},
                                  {"got.mov", 10},
                                  {"coming.mov", 10},
                                  {"desktop.ini", 10},
                                  {"n.mov", 10},
                                  {"copy.mov", 10},
                                  {"other.mov", 2'000'000}});
};

// The 3 are old1.doc, old2.doc and old3.doc, the last born one second before k_from; new.mov, born
// exactly at k_from, is left out. With no birth times new.mov and other.mov join them, which makes
// 5.
TEST_F(FolderCount, CountsOnlyOldFilesNothingExplains) {
  EXPECT_EQ(sync_folders_task(foreign, dir.path(), k_from, birth), 3u);
  // The same size with another SHA-256 is no copy; without a birth time a file is old.
  EXPECT_EQ(sync_folders_task(foreign, dir.path(), k_from, born({})), 5u);
  // From 0 on, every listed birth time is late enough, so no file is left to count.
  EXPECT_EQ(sync_folders_task(foreign, dir.path(), 0, birth), 0u);
}

TEST_F(FolderCount, NoCountForAFolderThatCantBeWalkedOrATimePastFileTimes) {
  EXPECT_FALSE(sync_folders_task(foreign, dir / "missing", k_from, birth));
  // The latest second a Windows file time holds, and the one after it.
  EXPECT_TRUE(sync_folders_task(foreign, dir.path(), 910'692'730'085, birth));
  // (9223372036854775807 - 116444736000000000) / 10000000 rounds down to 910692730085, so this
  // second is refused before the folder is walked.
  EXPECT_FALSE(sync_folders_task(foreign, dir.path(), 910'692'730'086, birth));
}

class FirstShareCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.doc", "b.doc", "c.doc", "Dl/got.mov", "desktop.ini"}) {
      put_counted_file(folder / name, "old");
    }
    // The two rows together explain Dl/got.mov: this one names the folder the share was downloaded
    // to, the next one the file that arrived there.
    sql("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES (1, 'share:9:1', "
        "'" +
        (folder / "Dl").string() + "', 'download', 1)");
    sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (1, 'share:9:1', "
        "'got.mov', 'x')");
  }
  // Holds the database only for this statement, since decide_first_share locks it itself.
  void sql(const std::string& text) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  FirstShare decide(std::string_view project = "p1") {
    // With no birth times every file passes as old, so only the foreign records and the file names
    // decide the count.
    return decide_first_share(*t.state, 1, project, folder, folder.string(), docs, born({}));
  }
  std::optional<std::string> setting(std::string_view key) {
    return core::get_setting(*t.state, key);
  }

  test::TestState t;
  test::TempDir dir;
  // Built from dir, so it has to be declared after it.
  const fs::path folder = dir / "Film";
  std::vector<server::Doc> docs;
  static constexpr FirstShare k_share{FirstShare::Kind::share, 0};
  static constexpr FirstShare k_undecided{};
};

TEST_F(FirstShareCheck, APcSetUpLaterSharesAtOnce) {
  EXPECT_EQ(decide(), k_share);
  EXPECT_EQ(decide(""), k_share);
  // Without a stored time the answer comes before the count, so no key is written.
  EXPECT_FALSE(setting(added_checked_key(1, "p1")));
}

TEST_F(FirstShareCheck, AnOlderPcHoldsOldPersonalFilesOnceThenShares) {
  t.set("project_folders_from", "1000");
  // a.doc, b.doc and c.doc; got.mov is a known download and desktop.ini is not counted.
  EXPECT_EQ(decide(), (FirstShare{FirstShare::Kind::hold, 3}));
  EXPECT_EQ(setting(added_checked_key(1, "p1")), "1");
  // Counted once: switched on again, the folder is shared without a count.
  put_counted_file(folder / "d.doc", "old");
  // A new count would find 4 with d.doc, but the key written by the first call answers before the
  // folder is walked.
  EXPECT_EQ(decide(), k_share);
}

TEST_F(FirstShareCheck, AProjectFoldersRowAloneDoesNotSkipTheCount) {
  t.set("project_folders_from", "1000");
  {
    // The block releases the connection before decide locks the database again.
    auto connection = t.state->lock_database();
    ASSERT_TRUE(places::mark_folder_decided(connection->db, 1, "p1", folder.string()));
  }
  // Only the "added_checked" key skips the count, so the row leaves the 3 files held.
  EXPECT_EQ(decide(), (FirstShare{FirstShare::Kind::hold, 3}));
}

TEST_F(FirstShareCheck, PlacesGoByTheirOwnStampAndRecordTheirCount) {
  t.set("project_folders_from", "1000");
  // The library and "artifacts" read place_folders_from, so the project's stamp set above has no
  // effect on them.
  EXPECT_EQ(decide(""), k_share);  // no place_folders_from
  t.set("place_folders_from", "1000");
  EXPECT_EQ(decide("artifacts"), (FirstShare{FirstShare::Kind::hold, 3}));
  EXPECT_EQ(setting("added_checked:1:artifacts"), "1");
  EXPECT_EQ(decide("artifacts"), k_share);
}

TEST_F(FirstShareCheck, UndecidedWheneverItCantTellOrAShareIsLive) {
  struct Case {
    std::string from;
    bool unopened_doc = false;
    bool live_share = false;
    bool missing_folder = false;
    bool damaged = false;  // a table of downloads can't be read
  };
  // The first three stamps fail to parse. The others use a valid "1000", so that the decision gets
  // past the stamp and the flag alone makes it undecided.
  for (const Case& c : std::vector<Case>{{"12x"},
                                         {"-5"},
                                         {""},
                                         {"1000", true},
                                         {"1000", false, true},
                                         {"1000", false, false, true},
                                         {"1000", false, false, false, true}}) {
    // A new database for each case, so no share, key or dropped table carries over to the next.
    test::TestState fresh;
    fresh.set("project_folders_from", c.from);
    std::vector<server::Doc> with = docs;
    if (c.unopened_doc) {
      server::Doc unopened;
      unopened.id = "share:9:2";
      with.push_back(unopened);
    }
    if (c.live_share) {
      auto connection = fresh.state->lock_database();
      ASSERT_TRUE(connection->db.exec(
          "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES (3, "
          "'/elsewhere', 1, 1, 'p1', 1)"));
    }
    if (c.damaged) {
      auto connection = fresh.state->lock_database();
      // Without this table downloads can't be told from the owner's own files, so the read is
      // incomplete and no count may be made from it.
      ASSERT_TRUE(connection->db.exec("DROP TABLE folder_places"));
    }
    const fs::path at = c.missing_folder ? dir / "missing" : folder;
    EXPECT_EQ(decide_first_share(*fresh.state, 1, "p1", at, at.string(), with, born({})),
              k_undecided)
        << c.from;
    // An undecided answer must leave no key, or the next call would share the folder without ever
    // counting it.
    EXPECT_FALSE(core::get_setting(*fresh.state, added_checked_key(1, "p1"))) << c.from;
  }
}

TEST(FirstShareCheckTask, AnswersFromTheBlockingPool) {
  test::CommandCore core{std::nullopt};
  test::TempDir dir;
  const std::vector<server::Doc> docs;
  // The coroutine keeps only a view of the path text; the temporary string lives until this whole
  // statement ends, after the wait. A job that threw would give undecided, so share shows that the
  // decision ran to its end.
  const FirstShare answer = runtime::wait_for_coroutine(
      core.runtime, first_share_check(core.app, 1, "p1", dir.path(), dir.path().string(), docs));
  EXPECT_EQ(answer.kind, FirstShare::Kind::share);
}

}  // namespace
}  // namespace montaro::project_folders
