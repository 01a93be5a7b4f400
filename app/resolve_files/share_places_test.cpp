/*
 * Checks how share documents become places, how media paths are sorted into here, missing and
 * outside, and which moves the remap table makes. Most places are built by hand with Windows
 * paths, while their folders on this PC lie in a temporary directory with real files, because
 * being here depends on what the file system reports. Only the first test goes through the
 * settings and the database, where the device id and the folders of other PCs' shares are kept.
 */
#include "app/resolve_files/share_places.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/places/places.hpp"
#include "base/clock.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve_files {
namespace {

namespace fs = std::filesystem;
using shares::CatalogItem;

// Items share one hash unless a test gives another, so by default they count as having the same
// content.
CatalogItem item(std::string path, std::uint64_t size, std::string blake3 = std::string(64, 'b')) {
  CatalogItem out;
  out.path = std::move(path);
  out.size = size;
  out.blake3 = std::move(blake3);
  return out;
}

SharePlace place(std::string doc_id, std::string folder_path, std::vector<CatalogItem> catalog,
                 std::optional<std::string> here, bool own = false) {
  SharePlace p;
  p.doc_id = std::move(doc_id);
  p.announcement.folder_name = "Footage";
  p.announcement.folder_path = std::move(folder_path);
  p.announcement.catalog = std::move(catalog);
  p.folder = std::move(here);
  p.own = own;
  return p;
}

// Lets a missing value be compared and printed as plain text in the tables of cases below.
std::string shown(const std::optional<std::string>& text) { return text.value_or("none"); }

server::Doc doc(std::string id, std::int64_t device, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId{device};
  d.body = std::move(body);
  return d;
}

TEST(SharePlaces, OwnSharesAreThoseThisPcWrote) {
  test::TestState t;
  const std::string body =
      R"({"folder_name":"Footage","files":0,"bytes":0,"ticket":"","folder_path":"D:\\Footage"})";
  // Only the first two may come through: the third has a body that doesn't parse, the fourth is a
  // project's document, and the fifth has an id without the rest of a share's id.
  const std::vector<server::Doc> docs = {doc("share:7:1", 7, body), doc("share:8:2", 8, body),
                                         doc("share:7:3", 7, "not an announcement"),
                                         doc("project:p1", 7, "{}"), doc("share", 7, body)};
  {
    auto connection = t.state->lock_database();
    // Recorded for workspace 1 alone, so the last check, which asks for workspace 2, must find no
    // folder.
    ASSERT_TRUE(places::upsert_folder_place(connection->db, 1, "share:8:2", "/data/Footage",
                                            "download", base::SystemClock()));
  }
  for (const char* device : {"", "7x"}) {  // no own shares without a device id that reads
    t.set("server_device_id", device);
    auto none_own = share_places(*t.state, 1, docs);
    ASSERT_EQ(none_own.size(), 2u);
    EXPECT_FALSE(none_own[0].own);
    EXPECT_EQ(none_own[0].folder, std::nullopt);  // no place recorded
  }
  // A leading plus sign still reads as the number 7, so the share written by device 7 becomes an
  // own one.
  t.set("server_device_id", "+7");
  auto found = share_places(*t.state, 1, docs);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].own);
  EXPECT_EQ(found[0].folder, "D:\\Footage");
  EXPECT_FALSE(found[1].own);
  EXPECT_EQ(found[1].folder, "/data/Footage");
  EXPECT_EQ(share_places(*t.state, 2, docs)[1].folder, std::nullopt);  // another workspace's place
}

class Classification : public ::testing::Test {
 protected:
  // Both copies of A001.mov are 5 bytes long. The file short.mov has 2 bytes, so a catalogue that
  // says 5 must not find it.
  void SetUp() override {
    test::put_file(here / "Footage/Day1/A001.mov", "12345");
    test::put_file(here / "Other/Day1/A001.mov", "12345");
    test::put_file(here / "Footage/Day1/short.mov", "12");
  }
  test::TempDir here;
};

TEST_F(Classification, EachMediaPathIsHereMissingOrOutside) {
  const std::string footage = (here / "Footage").string();
  // The second share's folder lies inside the first one's and has no place on this PC. The
  // trailing "\" of the first must make no difference.
  const std::vector<SharePlace> places = {
      place("share:7:1", "D:\\Footage\\",
            {item("Day1/A001.mov", 5), item("Day1/B.mov", 40), item("Day1/short.mov", 5)}, footage),
      place("share:7:2", "D:\\Footage\\Day1", {item("C.mov", 9)}, std::nullopt),
  };
  // Four of the seven paths fall to the first share (two spellings of A001.mov, B.mov and
  // short.mov) and C.mov to the second. The path with "/" has another key than its "\" spelling,
  // so it is outside along with the one on E:.
  auto c = classify_media_paths(
      {"d:\\footage\\day1\\a001.mov", "D:\\Footage\\Day1\\A001.mov", "D:/Footage/Day1/A001.mov",
       "E:\\Elsewhere\\x.mov"},
      {"D:\\Footage\\Day1\\B.mov", "D:\\Footage\\Day1\\C.mov", "D:\\Footage\\Day1\\short.mov"},
      places);
  EXPECT_EQ(c.clips, 7u);
  EXPECT_EQ(c.here, 2u);  // the same file by two spellings counts twice
  EXPECT_EQ(c.outside,
            (std::vector<std::string>{"D:/Footage/Day1/A001.mov", "E:\\Elsewhere\\x.mov"}));
  ASSERT_EQ(c.missing.size(), 2u);
  EXPECT_EQ(c.missing[0].doc_id, "share:7:1");
  // B.mov comes before C.mov in path order, which is why the first share leads the list of missing
  // folders.
  EXPECT_EQ(c.missing[0].paths, (std::vector<std::string>{"Day1/B.mov", "Day1/short.mov"}));
  EXPECT_EQ(c.missing[0].bytes, 45u);           // a file of another length is missing
  EXPECT_EQ(c.missing[1].doc_id, "share:7:2");  // the more specific share
  EXPECT_EQ(c.missing[1].paths, (std::vector<std::string>{"C.mov"}));
  ASSERT_EQ(c.per_share.size(), 2u);
  EXPECT_EQ(c.per_share[0].count, 4u);
  EXPECT_EQ(c.per_share[1].count, 1u);
}

TEST_F(Classification, OfTwoPcsSharingOnePathTheSmallerDocumentUnlessOnlyTheOtherIsHere) {
  const std::string b3 = std::string(64, 'c');
  auto first = place("share:1:1", "D:\\Footage", {item("Day1/A001.mov", 5, b3)}, std::nullopt);
  auto second =
      place("share:2:1", "D:\\Footage", {item("Day1/A001.mov", 5, b3)}, (here / "Other").string());
  // The larger id is passed first, so the result can't come from the order of the places. The pick
  // starts with share:1:1, finds no file, and moves to share:2:1 because the hash is equal and its
  // file is here.
  auto c = classify_media_paths({"D:\\Footage\\Day1\\A001.mov"}, {}, {second, first});
  EXPECT_EQ(c.here, 1u);
  EXPECT_EQ(c.per_share[0].doc_id, "share:2:1");
  second.announcement.catalog[0].blake3 = std::string(64, 'd');  // other content: no stand-in
  c = classify_media_paths({"D:\\Footage\\Day1\\A001.mov"}, {}, {second, first});
  EXPECT_EQ(c.here, 0u);
  EXPECT_EQ(c.missing[0].doc_id, "share:1:1");
}

TEST_F(Classification, ALinkIsNotTheFile) {
  fs::create_directories(here / "Linked/Day1");
  // The link leads to a real file of the right length, so a check that followed links would accept
  // it.
  fs::create_symlink(here / "Footage/Day1/A001.mov", here / "Linked/Day1/A001.mov");
  auto linked =
      place("share:7:1", "D:\\Footage", {item("Day1/A001.mov", 5)}, (here / "Linked").string());
  EXPECT_FALSE(entry_is_here(linked, linked.announcement.catalog[0]));
  // From Linked this path would reach the existing 5-byte file, so only the refusal of ".." keeps
  // it from being found.
  auto unsafe = place("share:7:1", "D:\\Footage", {item("../Footage/Day1/A001.mov", 5)},
                      (here / "Linked").string());
  EXPECT_EQ(entry_local_path(unsafe, unsafe.announcement.catalog[0]), std::nullopt);
}

TEST_F(Classification, TheTableMovesOtherPcsPathsHereAndKeepsOwnOnes) {
  const std::string footage = (here / "Footage").string();
  auto own = place("share:7:1", "/home/ann/New", {item("x.mov", 1)}, "/home/ann/New", true);
  // Only the first former folder should give a pair: the second is the current folder and the
  // third is empty.
  own.announcement.former_paths = {"/home/ann/Old", "/home/ann/New", ""};
  auto windows_own = place("share:7:2", "E:\\Cut", {}, "E:\\Cut", true);
  windows_own.announcement.former_paths = {"e:\\CUT", "F:\\Cut"};
  auto other = place("share:8:1", "D:\\Footage\\", {item("Day1/A001.mov", 5)}, footage);
  auto project = place("share:8:2", "D:\\Project", {item("edit.mov", 3)}, (here / "Proj").string());
  // From here on the announced "D:\Project" plays no part, and the share is known by its portable
  // folder.
  project.announcement.project_folder = true;
  auto nowhere = place("share:8:3", "D:\\Gone", {}, std::nullopt);
  const auto table = build_remap_table({own, windows_own, other, project, nowhere});

  // A null `moved` marks a result inside the temporary directory, whose name is known only at run
  // time. "none" also covers a path that its pair leaves exactly as it was.
  struct Case {
    const char* path;
    const char* moved;
  } cases[] = {
      {"/home/ann/Old/x.mov", "/home/ann/New/x.mov"},
      {"/home/ann/New/x.mov", "none"},
      {"F:\\Cut\\a.mov", "E:\\Cut\\a.mov"},
      {"E:\\Cut\\a.mov", "none"},
      {"e:\\cut\\a.mov", "E:\\Cut\\a.mov"},  // the own folder's pair, not the former one's
      {"D:\\Footage\\Day1\\A001.mov", nullptr},
      {"C:\\Montaro project files\\share-8-2\\edit.mov", nullptr},
      {"D:\\Project\\edit.mov",
       "none"},  // a project folder's share is written under the portable folder
      {"D:\\Gone\\a.mov", "none"},
  };
  const std::string expected_footage = footage + "/Day1/A001.mov";
  const std::string expected_project = (here / "Proj").string() + "/edit.mov";
  for (const Case& c : cases) {
    // The two null cases are told apart by their drive: the one on D: belongs to the footage
    // share, the one on C: to the project folder.
    const std::string want = c.moved != nullptr                      ? c.moved
                             : std::string(c.path).starts_with("D:") ? expected_footage
                                                                     : expected_project;
    EXPECT_EQ(shown(resolve::remapped_folder(table, c.path)), want) << c.path;
  }
  // A former path that is the current one in other ASCII case makes no pair of its own.
  EXPECT_EQ(std::count_if(table.folders.begin(), table.folders.end(),
                          [](const resolve::FolderPair& p) { return p.to == "E:\\Cut"; }),
            2);
  EXPECT_TRUE(build_remap_table({}).folders.empty());
}

// With 2000 files, 65 folders make 130000 index entries, where all 20001 folders would make about
// 40 million.
TEST(SharePlacesOfAnotherPc, AHugeHistoryOfFoldersCostsBoundedWork) {
  std::vector<CatalogItem> catalog;
  for (int i = 0; i < 2000; ++i)
    catalog.push_back(item("Day1/clip " + std::to_string(i) + ".mov", 1));
  auto hostile = place("share:8:1", "D:\\Now", std::move(catalog), std::nullopt);
  for (int i = 0; i < 20000; ++i)
    hostile.announcement.former_paths.push_back("D:\\Was" + std::to_string(i));
  EXPECT_EQ(written_folders(hostile).size(), 1 + k_former_folders_read);
  // Was19999 is among the last 64 former folders and Was0 is not, so only the latter is outside.
  // The other two paths name the same file and are listed as missing once each.
  const auto c = classify_media_paths(
      {"D:\\Was19999\\Day1\\clip 7.mov", "D:\\Was0\\Day1\\clip 7.mov", "D:\\Now\\Day1\\clip 7.mov"},
      {}, {hostile});
  EXPECT_EQ(c.outside, (std::vector<std::string>{"D:\\Was0\\Day1\\clip 7.mov"}));
  EXPECT_EQ(c.missing.at(0).paths.size(), 2u);
}

TEST(PathInFolder, BothKindsOfPath) {
  // "D:\Footage2" begins with the text of "D:\Footage" but is not inside it, so a match has to end
  // at a separator. The /mnt/A case shows that case counts outside Windows paths.
  struct Case {
    const char* path;
    const char* folder;
    const char* rest;
  } cases[] = {
      {"D:\\Footage\\Day1\\A.mov", "d:\\footage\\", "Day1/A.mov"},
      {"D:\\Footage", "D:\\Footage", "none"},
      {"D:\\Footage2\\x.mov", "D:\\Footage", "none"},
      {"/mnt/a/b/c.mov", "/mnt/a/", "b/c.mov"},
      {"/mnt/A/b", "/mnt/a", "none"},
      {"/mnt/a/b", "", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(path_in_folder(c.path, c.folder)), c.rest) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace montaro::resolve_files
