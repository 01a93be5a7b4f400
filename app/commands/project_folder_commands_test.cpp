// A project's folder on this PC as the page asks for it, accepted, opened and checked against a
// proposed folder: Ann owns "Film" on the stand-in, whose project "p1" is named "Ep 12"; Bob is an
// editor of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/core/share_table.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "platform/platform.hpp"
#include "tests/support/pc_reads.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using keys::test_pcs::Pc;

// A folder on another file system than the test's own, removed at the end; none when this PC has
// no second one to write to.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const fs::path& here) {
    const fs::path shm = fs::path("/dev/shm") / ("montaro-folder-check-" + platform::random_hex(6));
    std::error_code ec;
    if (!fs::create_directories(shm, ec)) return;
    auto same = engine::blobs::same_volume(shm, here);
    if (same && !*same) {
      path_ = shm;
    } else {
      fs::remove_all(shm, ec);
    }
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

class ProjectFolderCommandsTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    test::TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    auto put = documents::put_workspace_doc(
        ann.client(), ws, "project:p1", "project:p1",
        R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
  }

  std::string args(const std::optional<std::string>& project = "p1",
                   std::optional<fs::path> path = std::nullopt, std::int64_t workspace = 0) {
    std::string text = "{\"workspace\":" + std::to_string(workspace ? workspace : ws.value);
    if (project) text += ",\"project\":" + json::quote(*project);
    if (path) text += ",\"path\":" + json::quote(path->string());
    return text + "}";
  }
  void sql(const std::string& text) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  // "path decided share_added held", or "none".
  std::string row(const std::string& project = "p1") {
    auto connection = ann.core.t.state->lock_database();
    auto query = connection->db.query(
        "SELECT IFNULL(path, 'NULL') || ' ' || decided || ' ' || share_added || ' ' || held FROM "
        "project_folders WHERE workspace_id = ?1 AND project = ?2",
        ws.value, project);
    EXPECT_TRUE(query);
    if (!query || !*query->step()) return "none";
    return *query->column_text(0);
  }
  // The answer as the golden file writes it: ok or failed, then the reply with the varying
  // parts named.
  std::string shown(const test::Answer& answer) {
    std::string text = test::replace_all(answer.json, dir.path().string(), "DIR");
    if (other.path()) text = test::replace_all(text, other.path()->string(), "OTHER");
    text = test::replace_all(text, "share:" + test::device(ann) + ":", "share:ANN:");
    return (answer.ok ? "ok " : "failed ") + text;
  }

  test::TempDir dir;
  const fs::path root = dir / "Downloads";
  const fs::path film = root / "Film" / "Ep 12";  // the folder p1 gets below the downloads root
  OtherFileSystem other{dir.path()};
};

TEST_F(ProjectFolderCommandsTest, TheFolderAndItsCheckInEachState) {
  if (!other.path()) GTEST_SKIP() << "no second file system to write to (/dev/shm) on this PC";
  std::string seen;
  auto ask = [&](const std::string& state, Pc& pc, const std::string& command,
                 const std::string& arguments) {
    seen += state + ": " + command + " " + shown(pc.core.call(command, arguments)) + "\n";
  };

  // First use: no downloads root, nothing recorded.
  ask("first use", ann, "project_folder", args());
  ask("first use", ann, "check_project_folder", args("p1", dir / "Edits" / "Ep 12"));

  // Normal: the folder below the downloads root holds two files.
  ann.core.t.set("downloads_root", root.string());
  test::put_file(film / "a.mov", std::string(10, 'a'));
  test::put_file(film / "Day 1" / "b.wav", "wave");
  test::put_file(dir / "Edits" / "Ep 12" / "a.mov", std::string(12, 'b'));
  ask("normal", ann, "project_folder", args());
  ask("normal", ann, "project_folder", args(std::nullopt));
  ask("normal", ann, "check_project_folder", args("p1", dir / "Edits" / "Ep 12"));
  ask("normal", ann, "check_project_folder", args("p1", dir / "Empty"));
  ask("normal", ann, "check_project_folder", args("p1", film));

  // Held: decided, its added files no longer shared, three of them held back, and its automatic
  // share published with a file waiting and an announce error.
  sql("INSERT INTO project_folders (workspace_id, project, path, decided, share_added, held) "
      "VALUES (" +
      std::to_string(ws.value) + ", 'p1', '" + film.string() + "', 1, 0, 3)");
  sql("INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES (9, '" +
      film.string() + "', 1, " + std::to_string(ws.value) + ", 'p1', 1)");
  auto entry = [](core::ShareTable::Map& entries) {
    core::ShareEntry& e = entries[9];
    e.folder = "published";
    e.snapshot.emplace();
    e.snapshot->files.resize(2);
    e.snapshot->pending = {"c.mov"};
    e.announce_error = "The service can't be reached.";
  };
  runtime::wait_for_coroutine(ann.core.runtime, ann.core.app.share_table().run(std::move(entry)));
  ask("held", ann, "project_folder", args());
  ask("held", ann, "check_project_folder", args("p1", dir / "Empty"));

  // Other file system: the target already holds a file.
  test::put_file(*other.path() / "Ep 12" / "x.bin", "1234567");
  ask("other file system", ann, "check_project_folder", args("p1", *other.path() / "Ep 12"));

  // Not enough space: more than any disk holds, in a sparse file.
  test::make_sparse_file(film / "huge.bin", std::uint64_t{1} << 42);
  test::Answer full = ann.core.call("check_project_folder", args("p1", dir / "Edits" / "Ep 12"));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(full.json, found, std::regex(R"("shortBytes":([0-9]+))")))
      << full.json;
  EXPECT_GT(std::stoull(found[1].str()), 0u);
  full.json =
      std::regex_replace(full.json, std::regex(R"("shortBytes":[0-9]+)"), R"("shortBytes":SHORT)");
  seen += "not enough space: check_project_folder " + shown(full) + "\n";
  fs::remove(film / "huge.bin");

  // Inside another share of this PC.
  sql("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (10, '" +
      (dir / "Shared").string() + "', 1, " + std::to_string(ws.value) + ")");
  ask("inside another share", ann, "check_project_folder", args("p1", dir / "Shared" / "Ep 12"));
  sql("INSERT INTO shares (id, folder, created_at) VALUES (11, '" +
      (dir / "Edits" / "Cut").string() + "', 1)");
  ask("holding another share", ann, "check_project_folder", args("p1", dir / "Edits"));

  // Bob, an editor: without a role that uploads, then with one.
  ask("editor", bob, "project_folder", args());
  auto role = server::post_ws_role(ann.client(), ws, "Cutters", 1 | 2 | 4);
  ASSERT_TRUE(role) << role.error().full_text();
  auto members = server::get_members(ann.client(), ws);
  ASSERT_TRUE(members);
  for (const auto& member : *members) {
    if (member.user.email == "bob@example.com") {
      ASSERT_TRUE(server::put_member_role(ann.client(), ws, member.user.id, role->id));
    }
  }
  ask("editor who uploads", bob, "project_folder", args());

  const std::string golden = test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" /
                                             "project_folder_views.txt");
  EXPECT_EQ(seen, golden);
}

TEST_F(ProjectFolderCommandsTest, KeepMakesTheFolderAndRecordsItDecided) {
  ann.core.t.set("downloads_root", root.string());
  const int before = ann.core.count("shares-changed");
  test::Answer kept = ann.core.call("keep_project_folder", args());
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_EQ(kept.json, "null");
  EXPECT_TRUE(fs::is_directory(film));
  EXPECT_EQ(row(), film.string() + " 1 1 0");
  EXPECT_EQ(ann.core.count("shares-changed"), before + 1);

  // Deleted since: shown as missing, made again at the same path by keeping it again.
  fs::remove_all(film);
  ann.core.t.set("downloads_root", (dir / "Elsewhere").string());
  EXPECT_NE(ann.core.call("project_folder", args()).json.find("\"exists\":false"),
            std::string::npos);
  ASSERT_TRUE(ann.core.call("keep_project_folder", args()).ok);
  EXPECT_TRUE(fs::is_directory(film));
  EXPECT_EQ(row(), film.string() + " 1 1 0");

  // The asset library named by null and by "" is the same row.
  ASSERT_TRUE(ann.core.call("keep_project_folder", args(std::nullopt)).ok);
  const std::string library = row("");
  EXPECT_NE(library, "none");
  ASSERT_TRUE(ann.core.call("keep_project_folder", args("")).ok);
  EXPECT_EQ(row(""), library);
}

TEST_F(ProjectFolderCommandsTest, AFolderThatCantBeMadeIsSaidAndNothingRecorded) {
  test::put_file(dir / "blocked", "a file where the downloads root would be");
  ann.core.t.set("downloads_root", (dir / "blocked").string());
  const int before = ann.core.count("shares-changed");
  for (const std::string command : {"keep_project_folder", "open_project_folder"}) {
    test::Answer answer = ann.core.call(command, args());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              json::quote("Montaro can't make " + (dir / "blocked" / "Film" / "Ep 12").string() +
                          ": Not a directory"))
        << command;
  }
  EXPECT_EQ(row(), "none");
  EXPECT_EQ(ann.core.count("shares-changed"), before);
}

TEST_F(ProjectFolderCommandsTest, OpenShowsTheFolderMadeInTheFileManager) {
  const fs::path record = dir / "opened";
  test::write_file(dir / "opener",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(dir / "opener", fs::perms::owner_all);
  test::EnvGuard opener("MONTARO_OPEN_PROGRAM", (dir / "opener").string());

  test::Answer none = ann.core.call("open_project_folder", args());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json,
            json::quote("Choose where downloads go first (Settings \u203a Where downloads go)."));

  ann.core.t.set("downloads_root", root.string());
  test::Answer opened = ann.core.call("open_project_folder", args());
  ASSERT_TRUE(opened.ok) << opened.json;
  EXPECT_TRUE(fs::is_directory(film));
  // The opener's shell makes the file before it writes the line: wait for the line.
  const std::string line = film.string() + "\n";
  EXPECT_TRUE(test::wait_for([&] { return fs::exists(record) && test::read_file(record) == line; }))
      << test::read_file(record);
  EXPECT_EQ(row(), "none");  // opening records nothing
}

TEST_F(ProjectFolderCommandsTest, AWorkspaceNotOfTheUsersIsRefusedByEveryCommand) {
  for (const std::string command :
       {"project_folder", "keep_project_folder", "open_project_folder", "check_project_folder"}) {
    test::Answer answer = ann.core.call(command, args("p1", dir / "Edits", ws.value + 1000));
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.json, json::quote("That workspace is not available to you.")) << command;
  }
}

TEST_F(ProjectFolderCommandsTest, WithoutItsDeviceIdThisPcMayNotUploadButSeesTheRest) {
  ann.core.t.set("downloads_root", root.string());
  sql("DELETE FROM settings WHERE key = 'server_device_id'");
  test::Answer answer = ann.core.call("project_folder", args());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_NE(answer.json.find("\"canUpload\":false"), std::string::npos) << answer.json;
  EXPECT_NE(answer.json.find(json::quote(film.string())), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace montaro::commands
