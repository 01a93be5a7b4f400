// Showing this PC's copy of another member's shared folder, the way the page asks: Bob announces
// his folder on the stand-in, Ann points at a folder of hers that holds some or all of its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/places.hpp"
#include "app/shares/announcement.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/pc_reads.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using keys::test_pcs::Pc;

// Runs the locate_folder command over real folders on disk and checks what it answers, stores and
// announces. SetUp lets Bob publish a catalog of three files and registers the command on Ann's
// core with hooks that write into a shared Seen record. Each test then builds a folder on Ann's
// side, sends its path, and compares the JSON reply with the folder_places row, the recorded hook
// calls and the number of "shares-changed" events. The tests need the document id that SetUp
// leaves in shoot.
const std::string k_blake3 = std::string(63, 'a') + "1";

using test::device;

// Changes only the ASCII letters a to z, so the digits of a hex digest stay as they are: "9f0c"
// becomes "9F0C".
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// What the hooks were asked to do.
struct Seen {
  std::vector<std::string> relinked;  // "old -> new"
  std::vector<std::string> logged;    // "kind: text (workspace, project)"
};

class LocateFolderTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    test::TwoMembersTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // lines below would go on with two members who aren't ready.
    if (HasFatalFailure()) return;
    // Ann's core with the library and activity hooks of a full build, counted here.
    CoreServices services;
    // Answers a fixed summary, which the tests find again in the reply as "projects":2 and the one
    // stuck name. Both paths are taken by value, so the coroutine frame owns them.
    services.shares.relink_library_projects =
        [seen = seen](core::App&, core::AppState&, std::string from,
                      std::string to) -> boost::asio::awaitable<shares::RelinkSummary> {
          seen->relinked.push_back(from + " -> " + to);
          co_return shares::RelinkSummary{2, {"Edit 3 (in use)"}};
        };
    // A missing workspace is recorded as 0 and a missing project as "none", so a call that leaves
    // them out still gives a line that can be compared.
    services.activity.log_activity =
        [seen = seen](core::AppState&, const std::string& kind, const std::string& text,
                      std::optional<std::int64_t> workspace, std::optional<std::string> project) {
          seen->logged.push_back(kind + ": " + text + " (" + std::to_string(workspace.value_or(0)) +
                                 ", " + project.value_or("none") + ")");
        };
    // The hooks must be in place before this line: the services are moved into a const object here
    // and can't be changed through it afterwards.
    detail::add_locate_folder_commands(ann.core.dispatcher,
                                       std::make_shared<const CoreServices>(std::move(services)));

    // Bob's three files; a.mov's hash listed in capitals.
    test::put_file(source / "a.mov", "first clip");
    test::put_file(source / "Day 2" / "b.mov", "second clip, longer");
    test::put_file(source / "c.wav", "sound");
    // The listed sizes are the byte lengths of the texts just written: 10, 19 and 5. They have to
    // agree, because a file of another size is counted neither as matched nor as different.
    shoot = announce(1, "Shoot",
                     {{"a.mov", 10, k_blake3, 1, upper(sha(source / "a.mov"))},
                      {"Day 2/b.mov", 19, k_blake3, 2, sha(source / "Day 2" / "b.mov")},
                      {"c.wav", 5, k_blake3, 3, sha(source / "c.wav")}});
  }

  // The file has to be on disk already, since the result is dereferenced straight away. That is
  // why SetUp writes all three files before it builds the catalog.
  static std::string sha(const fs::path& file) { return *engine::blobs::sha256_file_hex(file); }

  // Publishes a catalog through Bob's client under project p1 and returns its document id. The
  // number n keeps the ids of one device apart: 1 is Shoot, 2 is the empty share.
  std::string announce(int n, const std::string& name, std::vector<shares::CatalogItem> items) {
    shares::ShareAnnouncement a;
    a.folder_name = name;
    // Counted before the items are moved into the catalog below; afterwards the vector's size
    // could no longer be relied on.
    a.files = items.size();
    a.ticket = "blobticket";
    a.root = std::string(64, 'c');
    a.catalog = std::move(items);
    a.folder_path = "D:\\Footage\\" + name;
    a.project = "p1";
    const std::string id = "share:" + device(bob) + ":" + std::to_string(n);
    auto put = documents::put_workspace_doc(bob.client(), ws, id, "project:p1",
                                            shares::write_share_announcement(a));
    // A function that returns a value can't use the ASSERT macros, so a failed write is reported
    // here and the id is still returned.
    EXPECT_TRUE(put) << put.error().full_text();
    return id;
  }

  // A copy of Bob's files in a folder of Ann's.
  fs::path copy_of_shoot(const std::string& name) {
    const fs::path folder = here.path() / name;
    fs::create_directories(folder);
    // The contents of the source land directly in the folder, without a "Bob's shoot" level
    // between. The recursive option is what brings "Day 2/b.mov" along.
    fs::copy(source, folder, fs::copy_options::recursive);
    return folder;
  }

  test::Answer locate(const std::string& doc_id, const std::string& path,
                      std::int64_t workspace = 0) {
    // Workspace 0 stands for the members' own workspace; another value is sent as it is. Quoting
    // the path keeps backslashes and line breaks valid inside the JSON text.
    return ann.core.call("locate_folder",
                         "{\"workspace\":" + std::to_string(workspace ? workspace : ws.value) +
                             ",\"docId\":" + json::quote(doc_id) +
                             ",\"path\":" + json::quote(path) + "}");
  }

  // "dest (how)", or "none".
  std::string place(const std::string& doc_id) {
    auto connection = ann.core.t.state->lock_database();
    auto query = connection->db.query(
        "SELECT dest, how FROM folder_places WHERE workspace_id = ?1 AND doc_id = ?2", ws.value,
        doc_id);
    EXPECT_TRUE(query);
    // No row means that no place was ever stored for this document, which is what the refusal test
    // looks for.
    if (!*query->step()) return "none";
    return *query->column_text(0) + " (" + *query->column_text(1) + ")";
  }
  // Stores the place as "download", so a later "(located)" shows that the command replaced the
  // row.
  void record_place(const std::string& doc_id, const fs::path& dest) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(
        places::upsert_folder_place(connection->db, ws.value, doc_id, dest.string(), "download"));
  }
  // Builds the line the logging hook records for a "structure" entry in this workspace and project
  // p1. It has to keep the same format as that hook.
  std::string activity(const std::string& text) {
    return "structure: " + text + " (" + std::to_string(ws.value) + ", p1)";
  }

  // Held by the fixture and by both hooks, so the record lives as long as whichever of them goes
  // last.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  test::TempDir here;
  // Has to stay below the temporary folder: members are initialized in the order they are
  // declared, and this path is built from it.
  const fs::path source = here.path() / "Bob's shoot";
  std::string shoot;
};

TEST_F(LocateFolderTest, ACopiedFolderBecomesTheLocatedPlace) {
  const fs::path copy = copy_of_shoot("Copy");
  // Trimmed of white space before it is compared and stored.
  test::Answer answer = locate(shoot, " " + copy.string() + "\n");
  ASSERT_TRUE(answer.ok) << answer.json;
  // All three files match, a.mov too, although its digest was listed in capitals. No earlier place
  // was stored, so there are no links or projects to move.
  EXPECT_EQ(answer.json,
            R"({"matched":3,"total":3,"differ":0,"links":0,"resolve":{"projects":0,"stuck":[]}})");
  EXPECT_EQ(place(shoot), copy.string() + " (located)");
  EXPECT_EQ(seen->logged,
            std::vector<std::string>{activity("Found Shoot on this PC: 3 of 3 files")});
  EXPECT_EQ(ann.core.count("shares-changed"), 1);
  EXPECT_TRUE(seen->relinked.empty());

  // Twice: compared again, the same place written again.
  answer = locate(shoot, copy.string());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(place(shoot), copy.string() + " (located)");

  // Some of the files: one of them edited to another size (in neither count), one of the same
  // size with other contents. The old place still exists, so nothing is relinked.
  const fs::path partial = copy_of_shoot("Partial");
  // Traced against the catalog: a.mov is untouched and matches, b.mov is now 6 bytes instead of 19
  // and drops out, and c.wav keeps its 5 bytes but has another digest. That gives matched 1,
  // differ 1, total 3.
  test::put_file(partial / "Day 2" / "b.mov", "edited");
  test::put_file(partial / "c.wav", "SOUND");
  answer = locate(shoot, partial.string() + "/");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"({"matched":1,"total":3,"differ":1,"links":0,"resolve":{"projects":0,"stuck":[]}})");
  // The path was sent with a slash at its end, but the stored place has none.
  EXPECT_EQ(place(shoot), partial.string() + " (located)");
  EXPECT_EQ(seen->logged.back(), activity("Found Shoot on this PC: 1 of 3 files"));
  EXPECT_TRUE(seen->relinked.empty());
}

TEST_F(LocateFolderTest, RefusalsWriteNothing) {
  test::put_file(here.path() / "file.txt", "x");
  fs::create_directories(here.path() / "Unrelated");
  // "other clip" has 10 bytes like the listed a.mov, so the size alone can't rule it out and the
  // digest has to.
  test::put_file(here.path() / "Unrelated" / "a.mov",
                 "other clip");  // the listed size, not the file
  // A share without files can't match any folder, so even an existing one is refused, with "0
  // files" in the sentence.
  const std::string empty = announce(2, "Empty", {});
  fs::create_directories(here.path() / "gone-link-target");
  // The link leads to a real folder, so this case gets past the folder check and fails only at the
  // comparison.
  fs::create_directory_symlink(here.path() / "gone-link-target", here.path() / "via link");

  struct Case {
    std::string doc_id;
    std::string path;
    std::string reply;
    // Left at 0 the case uses the members' own workspace; only the last case sets another one.
    std::int64_t workspace = 0;
  } cases[] = {
      {shoot, "", "Choose a folder on this PC."},
      {shoot, " \t\n", "Choose a folder on this PC."},
      {shoot, "Copy", "Choose a folder on this PC."},
      {shoot, (here.path() / "missing").string(), "Choose a folder on this PC."},
      {shoot, (here.path() / "file.txt").string(), "Choose a folder on this PC."},
      {shoot, (here.path() / "Unrelated").string(),
       "None of the 3 files of Shoot are in that folder (checked with SHA-256)."},
      {empty, (here.path() / "via link").string(),
       "None of the 0 files of Empty are in that folder (checked with SHA-256)."},
      {"share:" + device(bob) + ":404", here.path().string(),
       std::string(places::k_no_longer_shared)},
      {shoot, here.path().string(), std::string(places::k_workspace_not_yours), ws.value + 1000},
  };
  for (const Case& c : cases) {
    test::Answer answer = locate(c.doc_id, c.path, c.workspace);
    EXPECT_FALSE(answer.ok) << c.path;
    // The answer of a refused call is the bare sentence as a JSON string, hence the quoting of the
    // expected text.
    EXPECT_EQ(answer.json, json::quote(c.reply)) << c.path;
  }
  // Checked once after the whole loop, so a single case that stored a place, logged or announced
  // something would fail here.
  EXPECT_EQ(place(shoot), "none");
  EXPECT_EQ(place(empty), "none");
  EXPECT_TRUE(seen->logged.empty());
  EXPECT_EQ(ann.core.count("shares-changed"), 0);
}

TEST_F(LocateFolderTest, AFolderWhoseOldPlaceWasDeletedTakesItsLinksAndProjectsAlong) {
  // Downloaded to Old once, with a link into it; then the folder went elsewhere by hand.
  const fs::path old_place = here.path() / "Old";
  fs::create_directories(old_place / "Day 2");
  record_place(shoot, old_place);
  fs::create_directories(here.path() / "Links");
  const fs::path link = here.path() / "Links" / "Day 2";
  // Made while its target still exists. Once Old is removed the link points nowhere, and the
  // command has to repair it.
  fs::create_directory_symlink(old_place / "Day 2", link);
  {
    // The inner block gives the connection back before locate runs, because the command has a
    // place of its own to store.
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(places::upsert_link(connection->db, link.string(), (old_place / "Day 2").string()));
  }
  // This is the step that sets off the relinking: in the first test the earlier place still
  // existed and its projects were left alone.
  fs::remove_all(old_place);
  const fs::path found = copy_of_shoot("Found");

  test::Answer answer = locate(shoot, found.string());
  ASSERT_TRUE(answer.ok) << answer.json;
  // The raw string needs its own delimiter, since the text holds a closing parenthesis followed by
  // a quote, after "in use", which would end a plain one. The 1 is the link made above; the
  // projects come from the hook's fixed summary.
  EXPECT_EQ(
      answer.json,
      R"j({"matched":3,"total":3,"differ":0,"links":1,"resolve":{"projects":2,"stuck":["Edit 3 (in use)"]}})j");
  EXPECT_EQ(place(shoot), found.string() + " (located)");
  // Only the front part of the target changes: "Old/Day 2" becomes "Found/Day 2".
  EXPECT_EQ(fs::read_symlink(link), found / "Day 2");
  EXPECT_EQ(seen->relinked, std::vector<std::string>{old_place.string() + " -> " + found.string()});
  EXPECT_EQ(seen->logged,
            std::vector<std::string>{activity("Found Shoot on this PC: 3 of 3 files")});
  EXPECT_EQ(ann.core.count("shares-changed"), 1);
}

}  // namespace
}  // namespace montaro::commands
