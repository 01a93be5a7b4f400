// Which files a drag carries and which picture it shows, from a workspace's documents and real
// files in a temporary folder.

#include "app/assets/drag_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/assets/drag_picture.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/shares/thumb_png.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets {
namespace {

namespace fs = std::filesystem;

// Well-formed hashes of 64 hex digits. SetUp puts a thumbnail in the cache for the first two and
// none for the third.
const std::string k_drag_thumbed = std::string(64, 'a');
const std::string k_drag_thumbed_too = std::string(64, 'b');
const std::string k_drag_no_thumb = std::string(64, 'c');

// Named by its whole BLAKE3, since one entry carries a hash that is not hex at all.
shares::CatalogItem drag_entry(std::string path, std::string blake3) {
  // The 5 is the size in the catalog entry and matches the five bytes "12345" that SetUp writes.
  shares::CatalogItem i = test::catalog_item(std::move(path), 5);
  i.blake3 = std::move(blake3);
  return i;
}

server::Doc drag_doc(std::string id, std::vector<shares::CatalogItem> catalog) {
  shares::ShareAnnouncement a;
  a.folder_name = "Footage";
  a.ticket = "blobticket";
  a.catalog = std::move(catalog);
  // Counted from the member, since the parameter has already been moved from.
  a.files = a.catalog.size();
  server::Doc d;
  d.id = std::move(id);
  // The body comes from the program's own writer, so the list is built by parsing what a real
  // share would announce.
  d.body = shares::write_share_announcement(a);
  return d;
}

// Two shares with a folder each here, and the thumbnail cache, on disk.
class DragListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"A/first.mov", "A/second.mov", "A/Shots/third.mov", "B/other.mov",
                             "A/planted.mov", "A/folder.mov", "outside.mov"})
      test::put_file(root / file, "12345");
    // One byte short of its catalog entry, so the copy lookup turns it down.
    test::put_file(root / "A/short.mov", "1234");
    test::put_file(root / "thumbcache" / (k_drag_thumbed + ".png"), "png");
    test::put_file(root / "thumbcache" / (k_drag_thumbed_too + ".png"), "png");
    // Two things that are not regular files under well-formed hashes: a folder here, and below it
    // a link to a plain file. The catalog gives these hashes to folder.mov and planted.mov, which
    // must be carried without a picture.
    fs::create_directories(root / "thumbcache" / (std::string(64, 'd') + ".png"));
    test::put_file(root / "elsewhere.png", "png");
    fs::create_symlink(root / "elsewhere.png",
                       root / "thumbcache" / (std::string(64, 'e') + ".png"));
    // "../outside.mov" and "Shots//third.mov" would both reach a five-byte file that SetUp wrote
    // if they were simply joined to the share's folder, so their refusal can't come from a missing
    // file.
    docs = {
        drag_doc(
            "share:1:1",
            {drag_entry("first.mov", k_drag_no_thumb), drag_entry("second.mov", k_drag_thumbed),
             drag_entry("Shots/third.mov", k_drag_thumbed_too),
             drag_entry("missing.mov", k_drag_thumbed), drag_entry("short.mov", k_drag_thumbed),
             drag_entry("../outside.mov", k_drag_thumbed),
             drag_entry("/abs/outside.mov", k_drag_thumbed),
             drag_entry("Shots//third.mov", k_drag_thumbed),
             drag_entry("planted.mov", std::string(64, 'e')),
             drag_entry("folder.mov", std::string(64, 'd')),
             drag_entry("bad-hash.mov", "../elsewhere")}),
        drag_doc("share:1:2", {drag_entry("other.mov", k_drag_no_thumb)}),
        // Not announcements, or not the first of their id: never looked in.
        drag_doc("note:1", {drag_entry("first.mov", k_drag_thumbed)}),
        drag_doc("share:1:1", {drag_entry("other.mov", k_drag_thumbed)}),
    };
    // The prefix is right but the body doesn't parse, so the id never enters the index and its
    // items drop out like those of an unknown document.
    server::Doc unreadable;
    unreadable.id = "share:1:3";
    unreadable.body = "{not json";
    docs.push_back(unreadable);
  }

  // Each share's files lie in the folder named by its id's last part.
  base::Result<DragList> build(const std::vector<DragItem>& items) {
    // Looks only in the one folder of the item's share. The search itself is the program's
    // `find_local_file`, so the rows on sizes and paths test it together with the list.
    LocalCopy copy = [this](const std::string& doc_id, const shares::ShareAnnouncement&,
                            const shares::CatalogItem& item) {
      const fs::path folder = root / (doc_id == "share:1:1" ? "A" : "B");
      return pulls::find_local_file({folder}, item);
    };
    return build_drag_list(docs, items, copy, root / "thumbcache");
  }

  test::TempDir root;
  std::vector<server::Doc> docs;
};

// Runs the rows of one table against the same fixture, so a new case needs only a row as long as
// the files and documents of SetUp will do.
TEST_F(DragListTest, CarriesTheCopiesHereInOrderWithTheFirstThumbnail) {
  struct Case {
    const char* name;
    std::vector<DragItem> items;
    std::vector<std::string> files;  // beneath the temporary folder; empty: refused
    std::string picture;             // the hash shown; empty: the built-in picture
  };
  // In the second row first.mov has no thumbnail, second.mov gives the picture, and the one of
  // third.mov no longer matters. In the row on the first announcement, other.mov stands only in
  // the second document called "share:1:1", so nothing is found.
  const Case cases[] = {
      {"three items, one here",
       {{"share:1:1", "first.mov"}, {"share:1:1", "missing.mov"}, {"share:9:9", "first.mov"}},
       {"A/first.mov"},
       ""},
      {"the second file's thumbnail",
       {{"share:1:1", "first.mov"}, {"share:1:1", "second.mov"}, {"share:1:1", "Shots/third.mov"}},
       {"A/first.mov", "A/second.mov", "A/Shots/third.mov"},
       k_drag_thumbed},
      {"a file named twice",
       {{"share:1:1", "Shots/third.mov"},
        {"share:1:2", "other.mov"},
        {"share:1:1", "Shots/third.mov"}},
       {"A/Shots/third.mov", "B/other.mov", "A/Shots/third.mov"},
       k_drag_thumbed_too},
      {"only the first announcement of an id", {{"share:1:1", "other.mov"}}, {}, ""},
      {"a path of another case", {{"share:1:1", "First.mov"}}, {}, ""},
      {"a path not in the catalog", {{"share:1:1", "Shots"}}, {}, ""},
      {"another size here", {{"share:1:1", "short.mov"}}, {}, ""},
      {"unknown documents", {{"note:1", "first.mov"}, {"share:1:3", "first.mov"}}, {}, ""},
      {"traversal paths",
       {{"share:1:1", "../outside.mov"},
        {"share:1:1", "/abs/outside.mov"},
        {"share:1:1", "Shots//third.mov"}},
       {},
       ""},
      {"nothing named", {}, {}, ""},
      {"no thumbnail through a link, a folder or a bad hash",
       {{"share:1:1", "planted.mov"}, {"share:1:1", "folder.mov"}, {"share:1:1", "bad-hash.mov"}},
       {"A/planted.mov", "A/folder.mov"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = build(c.items);
    // A refused list holds no value, so the row has to end here before the checks below read it.
    if (c.files.empty()) {
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error().full_text(), k_drag_download_first);
      continue;
    }
    ASSERT_TRUE(list.ok()) << list.error().full_text();
    std::vector<std::string> files;
    // The temporary folder's own path is taken off, so the table can name its files by short fixed
    // paths.
    for (const fs::path& f : list->files)
      files.push_back(f.lexically_relative(root.path()).string());
    EXPECT_EQ(files, c.files);
    if (c.picture.empty()) {
      EXPECT_FALSE(list->picture);
    } else {
      EXPECT_EQ(list->picture, root / "thumbcache" / (c.picture + ".png"));
    }
  }
}

// Reads the header at the places the PNG format fixes: 8 bytes of signature, then 4 of length and
// 4 of chunk type, so the width starts at 16, the height at 20, and the bit depth and colour type
// follow at 24 and 25.
TEST(DragPicture, IsA32By32RgbaPng) {
  const std::string_view png = builtin_drag_picture();
  ASSERT_TRUE(shares::is_thumb_png(png));
  // PNG numbers are big-endian, so 00 00 00 20 reads as 32. Each byte goes through uint8_t first
  // because char may be signed, and a byte from 80 up would then set the higher bits as well.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) |
           (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "RGBA";
  // The closing chunk has no data, just 4 bytes each of length, type and checksum, so its type
  // begins 8 bytes before the end. A picture cut short would fail here.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
}  // namespace montaro::assets
