/*
 * Tests serving thumbnails from the cache and listing the ones it lacks. The fixture fills a
 * temporary cache with one regular file and several entries that must not be served. Both
 * functions under test then run against that same folder.
 */
#include "app/shares/thumb_serve.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_wanted.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shares {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the bytes are written before a test
// reads them.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

CatalogItem item(std::string path, std::string blake3) {
  CatalogItem out;
  out.path = std::move(path);
  out.blake3 = std::move(blake3);
  return out;
}

class ThumbCache : public ::testing::Test {
 protected:
  void SetUp() override {
    put(cache / (lower + ".png"), "the png");
    // A file beside the cache that no request may reach.
    put(dir / "secret.png", "secret");
    // The link's target exists, so a 404 for it comes from refusing the link and not from a
    // missing file.
    fs::create_symlink(dir / "secret.png", cache / (linked + ".png"));
    fs::create_directories(cache / (folder + ".png"));
    // A plain blocking open of a FIFO without a writer would hang, so this entry also shows that
    // serving does not wait on one.
    ASSERT_EQ(::mkfifo((cache / (fifo + ".png")).c_str(), 0600), 0);
    // The file is really there, so the 404 for this name has to come from the hash check.
    put(cache / (std::string(63, 'a') + "g.png"), "not a hash");
  }
  test::TempDir dir;
  // Members are initialised in the order they are declared, so dir must stay above cache.
  const fs::path cache = thumb_cache_folder(dir.path());
  // Letters and digits are mixed so that the upper-case variant differs from this name.
  const std::string lower = std::string(32, 'a') + std::string(32, '0');
  const std::string linked = std::string(64, 'b');
  const std::string folder = std::string(64, 'c');
  const std::string fifo = std::string(64, 'd');
};

TEST_F(ThumbCache, ServesOnlyARegularFileNamedByAHash) {
  struct Case {
    std::string path;
    int status;
  };
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The "/../" case is built to have 64 characters once the slash is stripped (3 + 61), so it
  // passes the length check and must fail on its dots.
  const Case cases[] = {
      {"/" + lower, 200},
      {"//" + lower, 200},
      {lower, 200},
      {"/" + upper, 200},  // the cache's names are lower-case
      {"/" + lower.substr(1), 404},
      {"/" + lower + "0", 404},
      {"/" + std::string(63, 'a') + "g", 404},
      {"/" + lower + ".png", 404},
      {"/../" + lower.substr(3), 404},
      {"/" + std::string(64, 'e'), 404},  // not in the cache
      {"/" + linked, 404},                // a link, even to a file
      {"/" + folder, 404},
      {"/" + fifo, 404},
      {"", 404},
  };
  for (const Case& c : cases) {
    const ThumbReply reply = serve_thumb(dir.path(), c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "the png") << c.path;
      EXPECT_EQ(reply.headers,
                (std::vector<std::pair<std::string, std::string>>{
                    {"Content-Type", "image/png"}, {"Cache-Control", "max-age=86400"}}));
    } else {
      EXPECT_TRUE(reply.body.empty()) << c.path;
      EXPECT_TRUE(reply.headers.empty()) << c.path;
    }
  }
}

TEST_F(ThumbCache, NoCacheFolderAnswers404) {
  // SetUp has already made a cache under dir, so a second folder without one is needed here.
  test::TempDir empty;
  EXPECT_EQ(serve_thumb(empty.path(), "/" + lower).status, 404);
}

TEST_F(ThumbCache, TheMissingThumbnailsArePicturesAndVideosWithUsableHashesNotInTheCache) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3');
  const std::vector<CatalogItem> catalog = {
      item("a.mov", h1),
      item("Day 1/b.JPG", h2),
      item("copy of a.mp4", h1),  // the same content once
      item("c.wav", h3),          // sound: no thumbnail
      item("notes.txt", std::string(64, '4')),
      item("d.png", std::string(64, 'F')),  // not lower-case
      item("e.png", "../../x"),
      item("f.png", lower),   // in the cache
      item("g.png", linked),  // a link stands there: present
      item("h.webm", h3),
  };
  // h3 is expected because of h.webm: the sound file with the same hash is dropped by its kind
  // before the hash counts as seen. The linked entry is left out although serve_thumb answers 404
  // for it.
  EXPECT_EQ(missing_thumbs(catalog, cache), (std::vector<std::string>{h1, h2, h3}));
  // An empty catalog gives an empty list.
  EXPECT_TRUE(missing_thumbs({}, cache).empty());
}

}  // namespace
}  // namespace montaro::shares
