/*
 * Runs read_review_file on a real folder tree full of links, and review_transcript_key on plain
 * sessions. The first test builds the tree, begins a session on take.mov, then walks a table whose
 * rows give a data folder, a path and either the expected bytes or none for a refusal. The order
 * matters: without the session begun first, the row that reads the clip would be refused. The
 * second test needs neither a state nor files.
 */
#include "app/review/review_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/media/media_cache_key.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

// The review window's page reads waveform files from the cache and the clip itself; a link
// anywhere below the cache, or one from elsewhere into it, is never read through.
TEST(ReviewWindowFiles, ReadsTheClipAndCacheFilesButNoLink) {
  test::TestState t;
  const fs::path root = t.dir.path();
  const fs::path data = root / "data";
  const fs::path cache = data / "review" / "p1";
  fs::create_directories(cache);
  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before anything reads it.
  const auto put = [](const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  // The length is given because the text begins with a zero byte, at which a plain C string would
  // end: three raw bytes, a space and five letters make 9.
  const std::string peaks("\x00\x7f\xff peaks", 9);
  put(cache / "peaks1.bin", peaks);
  fs::create_directories(cache / "tracks");
  put(cache / "tracks" / "2.wav", "track two");
  put(root / "take.mov", "the clip");
  put(root / "other.bin", "other");
  fs::create_symlink(root / "take.mov", root / "via-link.mov");
  fs::create_symlink(root / "other.bin", cache / "out.bin");
  fs::create_symlink(cache / "peaks1.bin", root / "into-cache.bin");
  // This link leads up to the folder that holds everything, so "up/take.mov" under the cache is
  // the clip by another way.
  fs::create_directory_symlink(root, cache / "up");
  fs::create_directory_symlink(cache, root / "cache-link");
  // This link lies above the cache, not below it. It is accepted when the data folder is named
  // through the same link, since the cache root then begins with the same words.
  fs::create_directory_symlink(data, root / "data-link");
  // A folder in the cache with the test folder's own name gives "up/../<name>/take.mov" two
  // meanings. By the words it is the copy written here. The system follows "up" to the test
  // folder, steps to its parent, comes back by name and reaches the clip.
  fs::create_directories(cache / root.filename());
  put(cache / root.filename() / "take.mov", "the cache's copy");

  ReviewSession clip;
  clip.name = "take.mov";
  clip.file = (root / "take.mov").string();
  clip.path = "take.mov";
  begin_review(*t.state, clip);

  // `data_folder` is part of the row because the cache root is worked out from it.
  struct Case {
    const char* what;
    fs::path data_folder, file;
    std::optional<std::string> bytes;  // none: refused
  };
  const Case cases[] = {
      {"a waveform file", data, cache / "peaks1.bin", peaks},
      {"a file in a sub-folder", data, cache / "tracks" / "2.wav", "track two"},
      {"the clip", data, root / "take.mov", "the clip"},
      {"the data folder named through a link", root / "data-link",
       root / "data-link" / "review" / "p1" / "peaks1.bin", peaks},
      {"the clip through a link", data, root / "via-link.mov", std::nullopt},
      {"a link in the cache to elsewhere", data, cache / "out.bin", std::nullopt},
      {"a link from elsewhere into the cache", data, root / "into-cache.bin", std::nullopt},
      {"a folder link from elsewhere into the cache", data, root / "cache-link" / "peaks1.bin",
       std::nullopt},
      {"a folder link in the cache", data, cache / "up" / "take.mov", std::nullopt},
      {"out through dot-dot", data, cache / ".." / ".." / ".." / "other.bin", std::nullopt},
      // The words name the cache's own copy, but the system follows the link before undoing it
      // with the dot-dot, and opens the clip through the link.
      {"the clip through a folder link and dot-dot", data,
       cache / "up" / ".." / root.filename() / "take.mov", std::nullopt},
      {"a file outside", data, root / "other.bin", std::nullopt},
      {"a folder of the cache", data, cache, std::nullopt},
      {"a missing file", data, cache / "peaks2.bin", std::nullopt},
      {"a relative path", data, fs::path("peaks1.bin"), std::nullopt},
  };
  // Refusals share one message, so a missing file, a folder and a file outside look the same to
  // the page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_review_file(*t.state, c.data_folder, c.file.string());
    if (c.bytes) {
      ASSERT_TRUE(read.ok()) << read.error().full_text();
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), "That file isn't part of this review.");
    }
  }
}

TEST(ReviewWindowFiles, TheFirstSoundTrackSharesTheClipsTranscriptKey) {
  ReviewSession clip;
  clip.file = "/clips/take.mov";
  // 64 characters, the length of a SHA-256 in hex. Here the clip's own key is that text unchanged.
  clip.sha256 = std::string(64, 'a');
  EXPECT_EQ(review_transcript_key(clip, 0), std::string(64, 'a'));
  EXPECT_EQ(review_transcript_key(clip, 1), std::string(64, 'a'));
  EXPECT_EQ(review_transcript_key(clip, 2), std::string(64, 'a') + "t2");
  EXPECT_EQ(review_transcript_key(clip, 10), std::string(64, 'a') + "t10");
  // Without a catalogued SHA-256 the clip's key comes from where it lies, the same as outside.
  clip.sha256.clear();
  // The expected key comes from the same function, so this pins only that the track part is added
  // to it, not what the key looks like.
  const std::string base = media::media_cache_key(clip.file, "");
  EXPECT_EQ(review_transcript_key(clip, 1), base);
  EXPECT_EQ(review_transcript_key(clip, 3), base + "t3");
}

}  // namespace
}  // namespace montaro::review
