// Where other PCs' shared folders go here, asked the way the page asks: the place a folder of
// another member would get (from her announcements on the stand-in), the places recorded, the
// downloads root and the drives.

#include <gtest/gtest.h>

#include <regex>

#include "app/core/adapted_texts.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/places.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "platform/drives.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

std::string announcement_in(std::string name, std::optional<std::string> project) {
  shares::ShareAnnouncement a;
  a.folder_name = std::move(name);
  a.ticket = "blobticket";
  a.folder_path = "D:\\Footage\\" + a.folder_name;
  a.project = std::move(project);
  return shares::write_share_announcement(a);
}

class PlaceCommandsTest : public test::BobsDocumentsTest {
 protected:
  // One of Bob's shared folders of the project.
  std::string share(int n, const std::string& name, std::optional<std::string> project = "p1") {
    const std::string id = bob_share + std::to_string(n);
    put(id, core::scope_key(project ? std::optional<std::string_view>(*project) : std::nullopt),
        announcement_in(name, project));
    return id;
  }
  void sql(const std::string& text) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  void record(std::int64_t workspace, const std::string& doc_id, const std::string& dest) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(places::upsert_folder_place(connection->db, workspace, doc_id, dest, "download"));
  }
  test::Answer target(const std::string& doc_id, std::int64_t workspace = 0) {
    return ann.core.call("download_target",
                         "{\"workspace\":" + std::to_string(workspace ? workspace : ws.value) +
                             ",\"docId\":" + json::quote(doc_id) + "}");
  }
  static std::string quoted(const fs::path& path) { return json::quote(path.string()); }

  test::EnvGuard computer{"COMPUTERNAME", "STUDIO"};
  test::EnvGuard no_env{"MONTARO_DOWNLOADS_ROOT", std::nullopt};
  test::TempDir here;
  const fs::path root = here.path() / "Dl";
};

TEST_F(PlaceCommandsTest, FoldersOfOneNameGetCountedPlacesInTheProjectsFolder) {
  const std::string first = share(1, "Footage");
  test::Answer answer = target(first);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote(places::k_choose_downloads_first));

  ann.core.t.set("downloads_root", root.string());
  const fs::path project = root / "Film" / "Ep 12";  // workspace and project by their names
  answer = target(first);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, quoted(project / "Footage"));
  // Asking writes nothing: the same answer until the place is recorded.
  EXPECT_EQ(target(first).json, quoted(project / "Footage"));
  record(ws.value, first, (project / "Footage").string());

  const std::string second = share(2, "Footage");
  EXPECT_EQ(target(second).json, quoted(project / "Footage (2)"));
  record(ws.value, second, (project / "Footage (2)").string());
  const std::string third = share(3, "Footage");
  EXPECT_EQ(target(third).json, quoted(project / "Footage (3)"));
  // A place of another workspace is taken as well; one that differs in case is another folder.
  record(ws.value + 1000, "share:9:9", (project / "Footage (3)").string() + "/");
  record(ws.value + 1000, "share:9:8", (project / "FOOTAGE (4)").string());
  EXPECT_EQ(target(third).json, quoted(project / "Footage (4)"));

  // A recorded place comes back as it was written, even once its folder is gone.
  record(ws.value, first, (here.path() / "gone").string());
  EXPECT_EQ(target(first).json, quoted(here.path() / "gone"));
}

TEST_F(PlaceCommandsTest, NamesFromTheOtherPcBecomeOneSafeComponent) {
  ann.core.t.set("downloads_root", root.string());
  const fs::path project = root / "Film" / "Ep 12";
  const std::string odd = share(1, "Day 1: a/b?");
  EXPECT_EQ(target(odd).json, quoted(project / "Day 1- a-b-"));
  record(ws.value, odd, (project / "Day 1- a-b-").string());
  EXPECT_EQ(target(share(2, "Day 1? a:b/")).json, quoted(project / "Day 1- a-b- (2)"));
  EXPECT_EQ(target(share(3, "..")).json, quoted(project / "Untitled"));
  EXPECT_EQ(target(share(4, "../../etc")).json, quoted(project / "..-..-etc"));
  // A folder of the asset library, and one whose project has a folder recorded here.
  EXPECT_EQ(target(share(5, "Logos", std::nullopt)).json,
            quoted(root / "Film" / "Asset library" / "Logos"));
  sql("INSERT INTO project_folders (workspace_id, project, path) VALUES (" +
      std::to_string(ws.value) + ", 'p1', '" + (here.path() / "Edits").string() + "')");
  EXPECT_EQ(target(share(6, "Footage")).json, quoted(here.path() / "Edits" / "Footage"));
}

TEST_F(PlaceCommandsTest, AnnouncementsThatCantBePlaced) {
  ann.core.t.set("downloads_root", root.string());
  share(1, "Footage");
  put(bob_share + "2", "project:p1", "not an announcement");
  test::Answer answer = target(bob_share + "1", ws.value + 1000);
  EXPECT_EQ(answer.json, json::quote(places::k_workspace_not_yours));
  answer = target(bob_share + "404");
  EXPECT_EQ(answer.json, json::quote(places::k_no_longer_shared));
  answer = target(bob_share + "2");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("expected value"), std::string::npos) << answer.json;
  // Signed out: the service's sentence, and the session forgotten.
  sql("UPDATE settings SET value = 'stale' WHERE key = 'session_token'");
  answer = target(bob_share + "1");
  EXPECT_EQ(answer.json, "\"You were signed out. Please sign in again.\"");
  EXPECT_EQ(ann.core.setting("session_token"), std::nullopt);
}

TEST_F(PlaceCommandsTest, TheAnnouncementOfADownload) {
  const std::string id = share(1, "Footage");
  put(bob_share + "2", "project:p1", "not an announcement");
  core::AppState& state = *ann.core.t.state;
  auto fetched = shares::fetch_announcement(state, ws.value, id);
  ASSERT_TRUE(fetched) << fetched.error().full_text();
  ASSERT_TRUE(*fetched);
  EXPECT_EQ((*fetched)->folder_name, "Footage");
  EXPECT_EQ((*fetched)->project, "p1");
  for (const std::string& none : {bob_share + "2", bob_share + "3"}) {
    fetched = shares::fetch_announcement(state, ws.value, none);
    ASSERT_TRUE(fetched) << none;
    EXPECT_FALSE(*fetched) << none;
  }
  EXPECT_FALSE(shares::fetch_announcement(state, ws.value + 1000, id));

  auto loaded = shares::load_announcement(state, ws.value, id);
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  EXPECT_EQ(loaded->workspace_name, "Film");
  EXPECT_EQ(loaded->announcement, **shares::fetch_announcement(state, ws.value, id));
  EXPECT_EQ(loaded->docs.size(), 3u);
}

TEST_F(PlaceCommandsTest, TheWorkspacesPlaces) {
  test::Answer answer = ann.core.call("workspace_places", R"({"workspace":1})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[]");
  fs::create_directories(here.path() / "Footage");
  record(1, "share:7:1", (here.path() / "Footage").string());
  record(1, "share:7:2", (here.path() / "gone").string());
  sql("UPDATE folder_places SET how = 'located' WHERE doc_id = 'share:7:2'");
  record(2, "share:7:3", (here.path() / "Footage").string());
  answer = ann.core.call("workspace_places", R"({"workspace":1})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::string text =
      std::regex_replace(answer.json, std::regex(here.path().string()), "HERE");
  std::string expected = test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata" /
                                         "workspace_places.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(text, expected);
}

TEST_F(PlaceCommandsTest, TheDownloadsFolderAndItsDrive) {
  test::Answer answer = ann.core.call("downloads_folder");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"path":null,"free":null})");

  for (const char* typed : {"D:\\Montaro", "Montaro", "\\\\server\\share\\Montaro"}) {
    answer = ann.core.call("set_downloads_folder", "{\"path\":" + json::quote(typed) + "}");
    EXPECT_EQ(answer.json, json::quote(core::k_choose_drive_folder)) << typed;
  }
  answer = ann.core.call("set_downloads_folder",
                         "{\"path\":" + json::quote("  " + root.string() + " ") + "}");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(fs::is_directory(root));

  answer = ann.core.call("downloads_folder");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto drive = places::drive_of(root, platform::fixed_drives());
  if (drive) {
    EXPECT_TRUE(std::regex_match(
        answer.json, std::regex(R"(\{"path":)" +
                                std::regex_replace(quoted(root),
                                                   std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                R"(,"free":[0-9]+\})")))
        << answer.json;
  } else {
    EXPECT_EQ(answer.json, R"({"path":)" + quoted(root) + R"(,"free":null})");
  }
  // A root on no drive of this PC: its path, and no free space.
  ann.core.t.set("downloads_root", "");
  test::EnvGuard env{"MONTARO_DOWNLOADS_ROOT", "D:\\Montaro"};
  answer = ann.core.call("downloads_folder");
  EXPECT_EQ(answer.json, R"({"path":"D:\\Montaro","free":null})");
}

TEST_F(PlaceCommandsTest, TheDrivesAndOpeningAFolder) {
  test::Answer answer = ann.core.call("list_drives");
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string roots;
  for (const platform::DriveInfo& drive : platform::fixed_drives()) {
    roots += (roots.empty() ? "" : ",") + json::quote(drive.root);
  }
  const std::regex element(
      R"(\{"root":("(?:[^"\\]|\\.)*"),"label":"(?:[^"\\]|\\.)*","total":[0-9]+,"free":[0-9]+\})");
  std::string seen;
  for (std::sregex_iterator it(answer.json.begin(), answer.json.end(), element), end; it != end;
       ++it) {
    seen += (seen.empty() ? "" : ",") + (*it)[1].str();
  }
  EXPECT_EQ(seen, roots);
  EXPECT_EQ(answer.json.front(), '[');

  test::write_file(here.path() / "file", "x");
  for (const std::string& path :
       {(here.path() / "file").string(), (here.path() / "missing").string(),
        std::string("relative"), std::string("D:\\Footage")}) {
    answer = ann.core.call("open_folder", "{\"path\":" + json::quote(path) + "}");
    EXPECT_EQ(answer.json, "\"That folder isn't on this PC.\"") << path;
  }
  const fs::path opener = here.path() / "opener";
  test::write_file(
      opener,
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  test::EnvGuard program{"MONTARO_OPEN_PROGRAM", opener.string()};
  answer = ann.core.call("open_folder", "{\"path\":" + quoted(here.path()) + "}");
  EXPECT_EQ(answer.json, "null");
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(opener.string() + ".args"); }));
  EXPECT_EQ(test::read_file(opener.string() + ".args"), here.path().string() + "\n");
}

// Without a display nothing can show the folder: the answer says so instead of starting an
// opener that fails where nobody sees it.
TEST_F(PlaceCommandsTest, OpeningAFolderWithoutADisplaySaysWhy) {
  test::EnvGuard x11{"DISPLAY", std::nullopt};
  test::EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
  test::EnvGuard program{"MONTARO_OPEN_PROGRAM", std::nullopt};
  test::Answer answer = ann.core.call("open_folder", "{\"path\":" + quoted(here.path()) + "}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json,
            "\"Montaro runs here without a display, so it can't open a file manager window.\"");
}

}  // namespace
}  // namespace montaro::commands
