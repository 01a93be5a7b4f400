/*
 * Runs whole placements against a test core with its own settings database and temporary folders,
 * then checks the files, share rows and events they leave. The fixture's place() writes the
 * content to a file of its own, passes its digest and waits for the coroutine, so a test gives
 * content and gets a name or an error. Listed versions come from share documents added to the
 * view, unlisted ones from files that earlier placements left in the folder. Both build up within
 * a test, so the order of calls decides the numbers expected.
 */
#include "app/checkout/versions/version_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/core/app_state.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;
using testing::ListedFile;
using testing::member;
using testing::share_doc;

// Time far in the future of any clock these tests run under, in milliseconds.
constexpr std::int64_t k_year_2100_ms = 4'102'444'800'000;

// A folder that doesn't exist gives an empty set, not an error. Temporary files are included, so
// an exact match also shows that none was left behind.
std::set<std::string> version_names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// Whole milliseconds, the rest of the nanoseconds cut off: 1 s and 500'000'000 ns give 1500. It is
// -1 when the file can't be read, which fails every comparison made with it here.
std::int64_t modified_ms(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Project "p1" (Promo) of workspace 4, whose folder on this PC is <dir>/Promo; this PC is device
// 7 of editor@example.com, named "Editor 2"; ann shares from device 1.
class PlaceVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.t.set("downloads_root", (dir / "Downloads").string());
    core.t.set("user_email", "editor@example.com");
    core.t.set("user_name", "Editor 2");
    core.t.set("server_device_id", "7");
    {
      // The lock is held for this block only, as a placement takes the same lock to look up and
      // add shares.
      auto connection = core.t.state->lock_database();
      ASSERT_TRUE(places::set_project_folder_path(connection->db, 4, "p1", project.string()));
    }
    view.workspace = 4;
    view.name = "Studio";
    view.my_email = "editor@example.com";
    view.my_device = 7;
    view.members = {member("ann@example.com", 1, "Ann's PC"),
                    member("editor@example.com", 7, "Editor's PC")};
    // The project's document comes first, and the test of file times relies on that when it cuts
    // the list back to one.
    view.docs = {testing::project_doc("p1", "Promo")};
  }

  // Each call writes a new content file, numbered by `made`. Waiting here keeps that file's path
  // and `view` alive for as long as the coroutine uses them.
  base::Result<PlacedVersion> place(const std::string& content, std::string extension = "drp",
                                    PlaceHooks hooks = {}, std::string project_id = "p1") {
    const fs::path file = dir / ("content-" + std::to_string(++made));
    test::write_file(file, content);
    return runtime::wait_for_coroutine(
        core.runtime, place_version_file(core.app, *core.t.state, 4, view, std::move(project_id),
                                         file, engine::blobs::sha256_hex(content),
                                         std::move(extension), std::move(hooks)));
  }
  // Three versions listed by ann's PC, the newest at `newest_ms`.
  void list_three(std::uint64_t newest_ms = 3000) {
    // The digests are those of "one", "two" and "three", so placing one of these words after this
    // call is refused as a duplicate. Both kinds of version file are listed, and both count
    // towards the next number.
    view.docs.push_back(share_doc(
        1, 1, "p1",
        {{"Promo v1 (Ann).drp", 1, engine::blobs::sha256_hex("one"), 1000},
         {"Promo v2 (Ann).drp", 1, engine::blobs::sha256_hex("two"), 2000},
         {"Promo v3 (Ann).montaro-resolve", 1, engine::blobs::sha256_hex("three"), newest_ms}}));
  }
  std::string text(const std::string& sql) { return core.t.text(sql); }

  test::CommandCore core{std::nullopt};
  // Must stay above the two paths below, which are built from it in order of declaration.
  test::TempDir dir;
  const fs::path project = dir / "Promo";
  // Named after the display name, because no folder named after the e-mail address exists unless a
  // test makes one.
  const fs::path versions = project / "Project versions (Editor 2)";
  WorkspaceView view;
  int made = 0;
};

TEST_F(PlaceVersionTest, TheNumberCountsListedAndUnlistedVersionsAndTheFolderIsSharedOnce) {
  list_three();
  auto placed = place("four");
  ASSERT_TRUE(placed) << placed.error().full_text();
  // Three listed, none on disk yet: 3 + 0 + 1 = 4.
  EXPECT_EQ(placed->name, "Promo v4 (Editor 2).drp");
  EXPECT_EQ(placed->number, 4u);
  EXPECT_EQ(placed->path, versions / "Promo v4 (Editor 2).drp");
  EXPECT_EQ(test::read_file(placed->path), "four");
  EXPECT_EQ(version_names_in(versions), std::set<std::string>{"Promo v4 (Editor 2).drp"});

  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "1");
  EXPECT_EQ(
      text("SELECT folder || ' ' || CAST(workspace_id AS TEXT) || ' ' || project FROM shares"),
      versions.string() + " 4 p1");
  // Sent once, for the share that was added.
  EXPECT_EQ(core.count("access-changed"), 1);
  {
    // The share must be held by the running app as well, not just stored as a row.
    auto held = test::hold_shares(core.app);
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->begin()->second.folder, versions.string());
  }

  // Not listed yet, the file just placed still counts; the share is there already.
  placed = place("five", "montaro-resolve");
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(placed->name, "Promo v5 (Editor 2).montaro-resolve");
  // The three listed, the v4 on disk that no listing names, and one more: 3 + 1 + 1 = 5.
  EXPECT_EQ(placed->number, 5u);
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "1");
  EXPECT_EQ(core.count("access-changed"), 1);

  // Once this PC's share lists v4 it counts as listed, not twice.
  view.docs.push_back(share_doc(
      7, 1, "p1", {{"promo V4 (editor 2).drp", 4, engine::blobs::sha256_hex("four"), 4000}}));
  placed = place("six");
  ASSERT_TRUE(placed) << placed.error().full_text();
  // Four are listed now, and v4 on disk is skipped because its name matches this PC's listing
  // without regard to case. Only v5 is unlisted: 4 + 1 + 1 = 6.
  EXPECT_EQ(placed->number, 6u);
}

TEST_F(PlaceVersionTest, ContentThatIsAlreadyAVersionIsRefusedBeforeAnythingIsWritten) {
  list_three();
  std::string upper = engine::blobs::sha256_hex("x");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The listed name has a folder in front, which the expected message leaves out.
  view.docs.push_back(share_doc(1, 2, "p1", {{"Ann/Promo v9 (Ann).montaro-resolve", 1, upper, 9}}));
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"two", "That's the same as Promo v2 (Ann).drp: nothing new to send."},
      {"three", "That's the same as Promo v3 (Ann).montaro-resolve: nothing new to send."},
      // Listed digests compare without ASCII case.
      {"x", "That's the same as Promo v9 (Ann).montaro-resolve: nothing new to send."},
  };
  for (const auto& c : cases) {
    auto placed = place(c.content);
    ASSERT_FALSE(placed) << c.content;
    EXPECT_EQ(placed.error().full_text(), c.error);
  }
  // The duplicate is found before the versions folder is created, so not even an empty folder
  // appears.
  EXPECT_FALSE(fs::exists(versions));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "0");

  ASSERT_TRUE(place("four"));
  // Ann's three versions and v9 made the first "four" number 5. It isn't listed, so only the
  // digest of the file on disk can reveal the repeat; the other extension makes no difference.
  auto again = place("four", "montaro-resolve");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().full_text(),
            "That's the same as Promo v5 (Editor 2).drp, sent a moment ago: nothing new to send.");
  EXPECT_EQ(version_names_in(versions).size(), 1u);
}

TEST_F(PlaceVersionTest, ATakenNameGetsTheFirstFreeCounter) {
  // Folders are no versions, but they take names.
  fs::create_directories(versions / "Promo v1 (Editor 2).drp");
  // With the plain name and (2) both taken, the counter goes from 0 to 2 and then to 3.
  fs::create_directories(versions / "Promo v1 (Editor 2) (2).drp");
  test::write_file(versions / "notes.txt", "not a version");
  auto placed = place("one");
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(placed->name, "Promo v1 (Editor 2) (3).drp");
  // The number stays 1: the folders have version names but give no digest, and notes.txt is no
  // kind of version file.
  EXPECT_EQ(placed->number, 1u);
}

// Characters that can't stand in a file name each become a dash, in the project's name and the
// person's alike: the slash, colon and question mark of "A/B: C?" give "A-B- C-".
TEST_F(PlaceVersionTest, NamesAreMadeSafe) {
  const struct {
    std::string project_name;
    std::optional<std::string> user_name;
    std::string file;
  } cases[] = {
      {"A/B: C?", "Editor 2", "A-B- C- v1 (Editor 2).drp"},
      {"Promo", "Ed|tor", "Promo v1 (Ed-tor).drp"},
  };
  for (const auto& c : cases) {
    // A new project folder for each case, so that the file of the case before isn't counted and
    // the number stays 1.
    test::TempDir fresh;
    core.t.set("user_name", *c.user_name);
    {
      auto connection = core.t.state->lock_database();
      ASSERT_TRUE(places::set_project_folder_path(connection->db, 4, "p1", fresh.path().string()));
    }
    view.docs = {testing::project_doc("p1", c.project_name)};
    auto placed = place(c.file);
    ASSERT_TRUE(placed) << placed.error().full_text();
    EXPECT_EQ(placed->name, c.file);
    // Two levels up from the file, past the versions folder, is the project's folder.
    EXPECT_EQ(placed->path.parent_path().parent_path(), fresh.path());
  }
}

// The name falls back to "Project" without a document, and the parentheses stay empty without a
// person.
TEST_F(PlaceVersionTest, WithoutAProjectDocumentOrAPersonTheNameSaysSo) {
  view.docs.clear();
  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "user_name"));
    ASSERT_TRUE(core::delete_setting(*connection, "user_email"));
  }
  // The folder's name is tried from the view's address too, so clearing the settings alone isn't
  // enough.
  view.my_email.clear();
  auto placed = place("one");
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(placed->name, "Project v1 ().drp");
  EXPECT_EQ(placed->path.parent_path(), project / "Project versions ()");
}

TEST_F(PlaceVersionTest, ThePlacedFileIsNeverOlderThanAListedVersion) {
  const struct {
    const char* what;
    std::uint64_t newest_listed;
    bool moved;
  } cases[] = {
      {"listed in the past: the natural time", 3000, false},
      {"listed in this PC's future: one second later", k_year_2100_ms, true},
      {"a time past any file time: left as written", std::numeric_limits<std::uint64_t>::max(),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Drops the listing of the case before and keeps the project's document.
    view.docs.resize(1);
    list_three(c.newest_listed);
    // The content differs each time because the files placed earlier stay in the folder, and a
    // repeat would be refused.
    auto placed = place("content " + std::to_string(++n));
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().full_text();
    const std::int64_t got = modified_ms(placed->path);
    if (c.moved) {
      // One second past the newest listed time: 4'102'444'800'000 becomes 4'102'444'801'000.
      EXPECT_EQ(got, static_cast<std::int64_t>(c.newest_listed) + 1000) << c.what;
    } else {
      // The time of writing isn't known exactly, so it only has to lie between the old listing and
      // the year 2100.
      EXPECT_GT(got, 3000) << c.what;
      EXPECT_LT(got, k_year_2100_ms) << c.what;
    }
  }
}

TEST_F(PlaceVersionTest, ACopyThatChangesOnDiskIsRemovedAndRefused) {
  PlaceHooks hooks;
  fs::path seen;
  // Runs after the content is flushed and before it is read back, the one moment when a change on
  // disk can be staged.
  hooks.at = [&](PlacePoint point, const fs::path& temporary) {
    ASSERT_EQ(point, PlacePoint::written);
    seen = temporary;
    EXPECT_EQ(temporary.parent_path(), versions);
    EXPECT_TRUE(temporary.filename().string().starts_with(".montaro-sending-"));
    EXPECT_EQ(temporary.extension(), ".partial");
    EXPECT_EQ(test::read_file(temporary), "four");
    // The same length as "four", so only the digest can tell them apart.
    test::write_file(temporary, "f0ur");
  };
  auto placed = place("four", "drp", hooks);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().full_text(), std::string(k_copy_did_not_match));
  EXPECT_FALSE(seen.empty());
  // The temporary file is gone and nothing took a version name; the folder itself stays.
  EXPECT_TRUE(version_names_in(versions).empty());
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "0");
  EXPECT_EQ(core.count("access-changed"), 0);

  // Each placement writes under a name of its own.
  fs::path first = seen;
  hooks.at = [&](PlacePoint, const fs::path& temporary) { seen = temporary; };
  // The same content is accepted now, since the refused copy left nothing in the folder to match.
  ASSERT_TRUE(place("four", "drp", hooks));
  EXPECT_NE(seen, first);
}

TEST_F(PlaceVersionTest, AFolderSharedForThisProjectKeepsItsShareAnotherProjectsIsNotEnough) {
  const std::string sql =
      "INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES (?1, ?2, 0, 4, "
      "?3)";
  {
    auto connection = core.t.state->lock_database();
    std::string upper = versions.string();
    // 16 is the length of "Project versions". Only the case changes, so the row must still be
    // found as this folder's share.
    upper.replace(upper.find("Project versions"), 16, "PROJECT VERSIONS");
    ASSERT_TRUE(connection->db.run(sql, 1, upper, "p1"));
  }
  ASSERT_TRUE(place("one"));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "1");
  // The share was there already, so nothing is announced.
  EXPECT_EQ(core.count("access-changed"), 0);

  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run("DELETE FROM shares"));
    // The same folder, but shared for another project: a match needs the folder, workspace and
    // project together.
    ASSERT_TRUE(connection->db.run(sql, 1, versions.string(), "p2"));
  }
  ASSERT_TRUE(place("two"));
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM shares"), "2");
  // The row put in by hand has id 1, so this reads the one the placement added.
  EXPECT_EQ(text("SELECT project FROM shares WHERE id <> 1"), "p1");
  EXPECT_EQ(core.count("access-changed"), 1);
}

TEST_F(PlaceVersionTest, RefusalsBeforeAnyFileWork) {
  const struct {
    std::string project;
    std::string extension;
    std::string error;
  } cases[] = {
      {"", "drp", std::string(k_versions_need_a_project)},
      {"artifacts", "drp", std::string(k_versions_need_a_project)},
      {"p1", "exe", "Montaro can't place a .exe file as a version."},
      {"p1", "drp/../x", "Montaro can't place a .drp/../x file as a version."},
  };
  for (const auto& c : cases) {
    auto placed = place("one", c.extension, {}, c.project);
    ASSERT_FALSE(placed) << c.project << " " << c.extension;
    EXPECT_EQ(placed.error().full_text(), c.error);
  }
  // The project and extension are checked before the blocking work starts, so not even the
  // project's folder is made.
  EXPECT_FALSE(fs::exists(project));
}

TEST_F(PlaceVersionTest, AVersionsFolderThatCantBeMadeSaysWhere) {
  test::write_file(project, "a file where the project's folder would be");
  auto placed = place("one");
  ASSERT_FALSE(placed);
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_TRUE(
      placed.error().full_text().starts_with("Montaro can't make " + versions.string() + ": "))
      << placed.error().full_text();
}

TEST_F(PlaceVersionTest, TheVersionsFolderFollowsTheEmailNameOnlyWhenThatIsAFolder) {
  // Worked out anew at each call, so every change on disk below shows in the next result.
  auto folder = [&] { return versions_folder(*core.t.state, view, "p1"); };
  auto got = folder();
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(*got, versions);

  // The address gives "Editor" and the display name is "Editor 2", so the two candidate folders
  // can't be confused.
  const fs::path by_email = project / "Project versions (Editor)";
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(project);
  fs::create_directory_symlink(dir / "elsewhere", by_email);
  EXPECT_EQ(*folder(), versions);  // a link doesn't count
  fs::remove(by_email);
  fs::create_directories(by_email);
  EXPECT_EQ(*folder(), by_email);

  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "downloads_root"));
  }
  // Keeps a root set in the environment from standing in for the setting just deleted.
  test::EnvGuard no_env("MONTARO_DOWNLOADS_ROOT", std::nullopt);
  got = folder();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), std::string(places::k_choose_downloads_first));
  // A placement passes on the same sentence that versions_folder gives.
  auto placed = place("one");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().full_text(), std::string(places::k_choose_downloads_first));
}

}  // namespace
}  // namespace montaro::checkout
