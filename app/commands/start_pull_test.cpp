// Queueing a download the way the page does: Bob announces shared folders on the stand-in, Ann
// asks where one would go and queues it, then steers her list.

#include <gtest/gtest.h>

#include <regex>

#include "app/core/activity.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/places/downloads_root.hpp"
#include "app/shares/announcement.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

const std::string k_hash_a(64, 'a');
const std::string k_hash_b(64, 'b');
const std::string k_sha_a(64, 'c');

std::string announcement(const std::string& name) {
  shares::ShareAnnouncement a;
  a.folder_name = name;
  a.files = 2;
  a.bytes = 300;
  a.ticket = "blobticket-" + name;
  a.folder_path = "D:\\Media\\" + name;
  a.project = "p1";
  // The second file's SHA-256 isn't known yet: it is expected by BLAKE3 alone.
  a.catalog = {{"a.mov", 100, k_hash_a, 1, k_sha_a}, {"b/c.wav", 200, k_hash_b, 1, ""}};
  return shares::write_share_announcement(a);
}

class StartPullTest : public test::BobsDocumentsTest {
 protected:
  std::string share(int n, const std::string& name) {
    const std::string id = bob_share + std::to_string(n);
    put(id, "project:p1", announcement(name));
    return id;
  }
  test::Answer call(const std::string& name, const std::string& args) {
    return ann.core.call(name, args);
  }
  std::string target(const std::string& doc_id) {
    test::Answer answer = call("download_target", "{\"workspace\":" + std::to_string(ws.value) +
                                                      ",\"docId\":" + json::quote(doc_id) + "}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return *json::read_text<std::string>(answer.json);
  }
  test::Answer start(const std::string& fields) { return call("start_pull", "{" + fields + "}"); }
  std::string folder_args(const std::string& dest, const std::string& doc_id) {
    return "\"dest\":" + json::quote(dest) + ",\"workspace\":" + std::to_string(ws.value) +
           ",\"docId\":" + json::quote(doc_id);
  }
  std::string column(const std::string& sql) {
    auto connection = ann.core.t.state->lock_database();
    auto query = connection->db.query(sql);
    EXPECT_TRUE(query) << sql;
    auto row = query->step();
    EXPECT_TRUE(row && *row) << sql;
    if (query->is_null(0)) return "NULL";
    return *query->column_text(0);
  }
  std::vector<core::Activity> activity() {
    auto connection = ann.core.t.state->lock_database();
    return *core::recent_activity(*connection, std::nullopt, 10);
  }
  // The list with what differs from run to run made fixed: times, folders and ids of the run.
  std::string list_as_golden() {
    test::Answer answer = call("list_pulls", "{}");
    EXPECT_TRUE(answer.ok) << answer.json;
    std::string text = answer.json;
    text = std::regex_replace(text, std::regex("\"(createdAt|updatedAt)\":[0-9]+"), "\"$1\":0");
    text = std::regex_replace(text, std::regex("\"workspaceId\":" + std::to_string(ws.value)),
                              "\"workspaceId\":1");
    const std::string device = *bob.core.setting("server_device_id");
    text = std::regex_replace(text, std::regex("share:" + device + ":"), "share:7:");
    const std::string folder = json::quote(root.string());
    std::string out;
    const std::string inner = folder.substr(1, folder.size() - 2);
    for (std::size_t at = 0;;) {
      const std::size_t found = text.find(inner, at);
      out += text.substr(at, found - at);
      if (found == std::string::npos) break;
      out += "/downloads";
      at = found + inner.size();
    }
    return out;
  }

  test::EnvGuard no_env{"MONTARO_DOWNLOADS_ROOT", std::nullopt};
  test::TempDir here;
  const fs::path root = here.path() / "Dl";
};

// "Choose a folder…" on a stopped download: forgotten, then queued again under the folder chosen.
// The place the stopped try recorded never got a file, so the new place is under the new folder;
// and the new download never takes the forgotten one's id, whose folders are being removed.
TEST_F(StartPullTest, AStoppedDownloadForgottenLeavesItsPlaceAndItsIdBehind) {
  const std::string footage = share(1, "Footage");
  ann.core.t.set("downloads_root", (here.path() / "Card").string());
  const std::string first = target(footage);
  ASSERT_TRUE(start(folder_args(first, footage)).ok);
  EXPECT_EQ(call("forget_pull", R"({"id":1})").json, "null");

  ann.core.t.set("downloads_root", root.string());
  const std::string again = target(footage);
  EXPECT_EQ(again, (root / "Film" / "Ep 12" / "Footage").string());
  test::Answer answer = start(folder_args(again, footage));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "2");
  EXPECT_EQ(column("SELECT dest FROM folder_places WHERE doc_id = '" + footage + "'"), again);
}

TEST_F(StartPullTest, QueuesAnotherMembersFolderWithItsMapsPlaceAndActivity) {
  const std::string footage = share(1, "Footage");
  ann.core.t.set("downloads_root", root.string());
  const std::string dest = target(footage);
  EXPECT_EQ(dest, (root / "Film" / "Ep 12" / "Footage").string());

  const int changed = ann.core.count("pulls-changed");
  // A ticket given with a shared folder is not used: the announcement's is.
  test::Answer answer = start(folder_args("  " + dest + "\n", footage) + ",\"ticket\":\"other\"");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "1");
  EXPECT_EQ(column("SELECT ticket || '|' || dest || '|' || status || '|' || label || '|' || project "
                   "|| '|' || IFNULL(paths, 'all') FROM pulls WHERE id = 1"),
            "blobticket-Footage|" + dest + "|queued|all of Footage (2 files)|p1|all");
  EXPECT_EQ(column("SELECT expected FROM pulls WHERE id = 1"),
            "{\"a.mov\":\"" + k_hash_a + "\",\"b/c.wav\":\"" + k_hash_b + "\"}");
  EXPECT_EQ(column("SELECT expected_sha256 FROM pulls WHERE id = 1"),
            "{\"a.mov\":\"" + k_sha_a + "\"}");
  EXPECT_EQ(column("SELECT dest || '|' || how FROM folder_places WHERE doc_id = '" + footage + "'"),
            dest + "|download");
  EXPECT_EQ(ann.core.count("pulls-changed"), changed + 1);
  const std::vector<core::Activity> entries = activity();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].kind, "queued");
  EXPECT_EQ(entries[0].text, "Queued: all of Footage (2 files)");
  EXPECT_EQ(entries[0].workspace, ws.value);
  EXPECT_EQ(entries[0].project, "p1");

  // Another folder of the same name goes beside it; a second download of the first folder into
  // another folder leaves the folder's place where it was.
  const std::string second = share(2, "Footage");
  const std::string beside = target(second);
  EXPECT_EQ(beside, (root / "Film" / "Ep 12" / "Footage (2)").string());
  answer = start(folder_args(beside, second) + ",\"paths\":[\"a.mov\",\"gone.mov\"]");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(column("SELECT label || '|' || paths || '|' || expected FROM pulls WHERE id = 2"),
            "2 of 2 files from Footage|[\"a.mov\",\"gone.mov\"]|{\"a.mov\":\"" + k_hash_a + "\"}");
  answer = start(folder_args((root / "Elsewhere").string(), footage) + ",\"paths\":[]");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(column("SELECT label || '|' || paths || '|' || expected || '|' || expected_sha256 "
                   "FROM pulls WHERE id = 3"),
            "0 of 2 files from Footage|[]|{}|{}");
  EXPECT_EQ(column("SELECT dest FROM folder_places WHERE doc_id = '" + footage + "'"), dest);

  // By ticket alone: trimmed, no workspace, and its activity belongs to none.
  answer = start("\"ticket\":\"  blobbare  \",\"dest\":" + json::quote((root / "T").string()) +
                 ",\"workspace\":" + std::to_string(ws.value));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(column("SELECT ticket || '|' || label || '|' || IFNULL(workspace_id, 'none') FROM "
                   "pulls WHERE id = 4"),
            "blobbare|everything (ticket)|none");
  EXPECT_EQ(activity()[0].text, "Queued: everything (ticket)");
  EXPECT_EQ(activity()[0].workspace, std::nullopt);

  // The list, steered: a pause, a resume of a paused download, a forgotten one.
  const std::string id = "{\"id\":";
  ASSERT_TRUE(call("pause_pull", id + "2}").ok);
  ASSERT_TRUE(call("pause_pull", id + "3}").ok);
  ASSERT_TRUE(call("resume_pull", id + "3}").ok);
  ASSERT_TRUE(call("forget_pull", id + "4}").ok);
  std::string golden =
      test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata/start_pull_list.json");
  std::erase(golden, '\n');
  EXPECT_EQ(list_as_golden(), golden);
}

// Pressing Download on a folder already on its way down (on Home, the folder's row, or a second
// page) answers that download and fetches nothing twice; once it has stopped, a new one starts.
TEST_F(StartPullTest, AWholeFolderUnderWayIsNotQueuedTwice) {
  const std::string footage = share(1, "Footage");
  ann.core.t.set("downloads_root", root.string());
  const std::string dest = target(footage);
  ASSERT_EQ(start(folder_args(dest, footage)).json, "1");
  struct Case {
    const char* status;
    const char* answer;
  } cases[] = {{"queued", "1"}, {"running", "1"}, {"waiting", "1"}, {"paused", "2"}, {"failed", "2"},
               {"done", "2"}};
  for (const Case& c : cases) {
    {
      auto connection = ann.core.t.state->lock_database();
      ASSERT_TRUE(connection->db.run("DELETE FROM pulls WHERE id > 1"));
      ASSERT_TRUE(connection->db.run("UPDATE pulls SET status = ?1 WHERE id = 1", std::string(c.status)));
      ASSERT_TRUE(connection->db.exec("DELETE FROM activity"));
    }
    const int changed = ann.core.count("pulls-changed");
    test::Answer answer = start(folder_args(dest, footage));
    ASSERT_TRUE(answer.ok) << answer.json;
    // A fresh download takes an id never given before, not one of the rows deleted here.
    const bool fresh = std::string(c.answer) == "2";
    if (fresh) {
      EXPECT_NE(answer.json, "1") << c.status;
    } else {
      EXPECT_EQ(answer.json, "1") << c.status;
    }
    EXPECT_EQ(column("SELECT CAST(COUNT(*) AS TEXT) FROM pulls"), fresh ? "2" : "1") << c.status;
    EXPECT_EQ(activity().size(), fresh ? 1u : 0u) << c.status;
    EXPECT_EQ(ann.core.count("pulls-changed"), changed + (fresh ? 1 : 0)) << c.status;
  }
  // Chosen files of a folder under way are a download of their own.
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run("DELETE FROM pulls WHERE id > 1"));
    ASSERT_TRUE(connection->db.exec("UPDATE pulls SET status = 'running' WHERE id = 1"));
  }
  EXPECT_NE(start(folder_args(dest, footage) + ",\"paths\":[\"a.mov\"]").json, "1");
}

TEST_F(StartPullTest, RefusalsWriteNothing) {
  const std::string footage = share(1, "Footage");
  const std::string folder = (root / "Footage").string();
  struct Case {
    bool with_root;
    std::string fields;
    std::string refusal;
  };
  const Case cases[] = {
      {false, folder_args(folder, footage), std::string(places::k_choose_downloads_first)},
      {true, folder_args("Footage", footage),
       "Footage is not a full folder path (for example /mnt/data/Footage)"},
      {true, folder_args(" \t ", footage),
       " is not a full folder path (for example /mnt/data/Footage)"},
      {true, folder_args("D:\\Footage", footage),
       "D:\\Footage is not a full folder path (for example /mnt/data/Footage)"},
      // A workspace without its document is a download by ticket, and there is none.
      {true, "\"dest\":" + json::quote(folder) + ",\"workspace\":" + std::to_string(ws.value),
       "a ticket or a shared folder is needed"},
      {true, folder_args(folder, bob_share + "404"), "That shared folder is no longer shared."},
      // Chosen files that would lie outside the folder: refused before the service is asked.
      {true, folder_args(folder, bob_share + "404") + ",\"paths\":[\"a.mov\",\"../../etc/passwd\"]",
       "A chosen file lies outside the shared folder."},
      {true, folder_args(folder, footage) + ",\"paths\":[\"/etc/passwd\"]",
       "A chosen file lies outside the shared folder."},
      {true, folder_args(folder, footage) + ",\"paths\":[\"b//c.wav\"]",
       "A chosen file lies outside the shared folder."},
      {true, folder_args(folder, footage) + ",\"paths\":[\"C:\\\\a.mov\"]",
       "A chosen file lies outside the shared folder."},
      {true, folder_args(folder, footage) + ",\"paths\":[\"\"]",
       "A chosen file lies outside the shared folder."},
      {true,
       "\"dest\":" + json::quote(folder) + ",\"ticket\":\"blobticket\",\"paths\":[\"b/../../x\"]",
       "A chosen file lies outside the shared folder."},
  };
  for (const Case& c : cases) {
    ann.core.t.set("downloads_root", c.with_root ? root.string() : "");
    test::Answer answer = start(c.fields);
    EXPECT_FALSE(answer.ok) << c.fields;
    EXPECT_EQ(answer.json, json::quote(c.refusal)) << c.fields;
  }
  // A failure after the row was written takes the row back with it: nothing is left to be
  // fetched after the user was told it failed.
  ann.core.t.set("downloads_root", root.string());
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("CREATE TRIGGER full BEFORE INSERT ON folder_places BEGIN "
                                    "SELECT RAISE(ABORT, 'database or disk is full'); END"));
  }
  test::Answer answer = start(folder_args(folder, footage));
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("database or disk is full"), std::string::npos) << answer.json;
  EXPECT_EQ(column("SELECT CAST(COUNT(*) AS TEXT) FROM pulls"), "0");
  EXPECT_EQ(column("SELECT CAST(COUNT(*) AS TEXT) FROM folder_places"), "0");
  EXPECT_EQ(ann.core.count("pulls-changed"), 0);
}

TEST_F(StartPullTest, WithoutADownloadsRootOnlyAProjectsFolderWillDo) {
  const std::string footage = share(1, "Footage");
  const fs::path edits = here.path() / "Edits";
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO project_folders (workspace_id, project, path) VALUES (" +
        std::to_string(ws.value) + ", 'p1', '" + edits.string() + "')"));
  }
  EXPECT_TRUE(start(folder_args(edits.string(), footage)).ok);
  EXPECT_TRUE(start(folder_args((edits / "Footage").string(), footage)).ok);
  // A folder whose name only begins like the project's folder is not inside it.
  test::Answer answer = start(folder_args(edits.string() + " 2", footage));
  EXPECT_EQ(answer.json, json::quote(places::k_choose_downloads_first));
}

}  // namespace
}  // namespace montaro::commands
