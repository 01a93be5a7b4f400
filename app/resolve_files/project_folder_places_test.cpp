/*
 * Runs project_folder_places for one signed-in PC of a test service and compares whole lists of
 * pairs, so the order counts as well as the text. The fixture writes its shares straight into the
 * database and builds the list of places by hand, which leaves the places independent of the
 * workspace's documents. The single test asks without a project, then with p1, and last with the
 * device id removed from the settings.
 */
#include "app/resolve_files/project_folder_places.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::resolve_files {
namespace {

namespace fs = std::filesystem;

// The catalogue and the former folders keep their defaults, so a pair can only come from the
// fields set here.
SharePlace place(std::string doc_id, std::optional<std::string> folder, bool own,
                 bool project_folder, std::string folder_path) {
  SharePlace p;
  p.doc_id = std::move(doc_id);
  p.folder = std::move(folder);
  p.own = own;
  p.announcement.project_folder = project_folder;
  p.announcement.folder_path = std::move(folder_path);
  return p;
}

// A signed-in owner whose workspace has the projects p1 and p2, each with an automatic share of
// its folder on this PC, the asset library's too, and another workspace's.
class ProjectFolderPlacesTest : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id.value;
    for (const char* p : {"p1", "p2"}) {
      auto put = documents::put_workspace_doc(
          ann.client(), made->id, std::string("project:") + p, std::string("project:") + p,
          R"({"name":"Ep","series":null,"completed":false,"created_at":1})");
      ASSERT_TRUE(put) << put.error().full_text();
    }
    // portable() builds the expected names from this id, so it is read once the PC has signed in.
    device = *ann.core.setting("server_device_id");
    fs::create_directories(ep12 / "Footage");
    std::ofstream(ep12 / "Footage" / "a.mov") << "clip";
    auto connection = ann.core.t.state->lock_database();
    const std::string w = std::to_string(ws);
    // Shares 3, 4 and 5 must give pairs. Share 6 is in workspace 999 and share 7 has auto 0, so
    // neither may appear.
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES "
        "(3, '" + ep12.string() + "', 1, " + w + ", 'p1', 1), "
        "(4, '/media/Ep13', 1, " + w + ", 'p2', 1), "
        "(5, '/media/Library', 1, " + w + ", NULL, 1), "
        "(6, '/media/Other', 1, 999, 'p9', 1), "
        "(7, '/media/Mine', 1, " + w + ", 'p1', 0)"));
  }
  // The coroutine takes the places by reference, so they are a member of the fixture, which
  // outlives the wait.
  std::vector<PlacePair> pairs_for(std::optional<std::string> project) {
    return ann.wait(project_folder_places(ann.core.app, places, ws, std::move(project)));
  }
  // For device 12 and share 3 this is "C:\Montaro project files\share-12-3".
  std::string portable(int id) {
    return "C:\\Montaro project files\\share-" + device + "-" + std::to_string(id);
  }

  keys::test_pcs::Pc ann{service};
  std::int64_t ws = 0;
  std::string device;
  test::TempDir here;
  const fs::path ep12 = here.path() / "Ep12";
  // In turn: a plain folder named by its announced path, a project folder whose "E:\Whatever" must
  // not be used, a share with no folder here, and this PC's own share. The last two give no pair.
  const std::vector<SharePlace> places = {
      place("share:9:1", "/media/Dana's cards", false, false, "D:\\Cards"),
      place("share:9:2", "/media/Dana's edit", false, true, "E:\\Whatever"),
      place("share:9:3", std::nullopt, false, false, "D:\\Not here"),
      place("share:" + std::string("1:7"), "/media/Mine", true, false, "/media/Mine"),
  };
};

TEST_F(ProjectFolderPlacesTest, OtherPcsFoldersThenProjectFoldersThenTheProjectsAddedFiles) {
  const std::vector<PlacePair> groups_a = {
      {"/media/Dana's cards", "D:\\Cards"},
      {"/media/Dana's edit", "C:\\Montaro project files\\share-9-2"},
  };
  auto all = groups_a;
  for (const auto& [folder, id] :
       std::vector<std::pair<std::string, int>>{{ep12.string(), 3}, {"/media/Ep13", 4}, {"/media/Library", 5}}) {
    all.push_back({folder, portable(id)});
  }
  auto without = pairs_for(std::nullopt);
  // Only the two leading pairs have a fixed place here; sorting the rest by share id keeps the
  // test from depending on the order of the project folders.
  std::sort(without.begin() + 2, without.end(),
            [](const PlacePair& a, const PlacePair& b) { return a.portable < b.portable; });
  EXPECT_EQ(without, all);

  auto with = pairs_for("p1");
  // Two folders of the other PC, then those of p2 and the library, then p1's folder and its one
  // file.
  ASSERT_EQ(with.size(), 6u);
  EXPECT_EQ(std::vector<PlacePair>(with.begin(), with.begin() + 2), groups_a);
  // The given project comes last: its folder, then each file added to it.
  EXPECT_EQ(with[4], (PlacePair{ep12.string(), portable(3)}));
  EXPECT_EQ(with[5], (PlacePair{(ep12 / "Footage" / "a.mov").string(), portable(3) + "\\Footage\\a.mov"}));
  EXPECT_EQ(portable_media_path(with, (ep12 / "Footage" / "a.mov").string()),
            portable(3) + "\\Footage\\a.mov");

  // Without this PC's device id no project folder can be named.
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DELETE FROM settings WHERE key = 'server_device_id'"));
  }
  // The other PC's pairs stay, because "share-9-2" comes from the document id and not from this
  // PC's device id.
  EXPECT_EQ(pairs_for("p1"), groups_a);
}

}  // namespace
}  // namespace montaro::resolve_files
