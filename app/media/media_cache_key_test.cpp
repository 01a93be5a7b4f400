/*
 * Checks both ways a key is made: a given digest is kept or ignored by its form, and the fallback
 * follows the path, size and whole seconds. The second test works on one real file, changing its
 * time or size step by step and comparing each key with an earlier one, so the order of its steps
 * matters.
 */
#include "app/media/media_cache_key.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::cache_key_tests {
namespace {

namespace fs = std::filesystem;

// Sets the access and modification times alike, with no nanoseconds.
void set_mtime(const fs::path& path, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(MediaCacheKey, KeepsAGivenDigestOfExactly64HexDigits) {
  const std::string lower(64, 'a');
  // 22 characters and 42 nines make 64.
  const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, '9');
  struct Case {
    const char* name;
    std::optional<std::string> sha256;
    bool kept;
  };
  const Case cases[] = {
      {"lower case", lower, true},
      {"either case", mixed, true},
      {"63 digits", std::string(63, 'a'), false},
      {"65 digits", std::string(65, 'a'), false},
      {"a letter past f", std::string(63, 'a') + "g", false},
      {"a space", std::string(63, 'a') + " ", false},
      {"empty", std::string(), false},
      {"none", std::nullopt, false},
  };
  // Rejected digests must give exactly this key, which shows that a malformed one is ignored and
  // not mixed into the hash.
  const std::string by_file = media_cache_key("/nonexistent/clip.mov", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> given =
        c.sha256 ? std::optional<std::string_view>(*c.sha256) : std::nullopt;
    EXPECT_EQ(media_cache_key("/nonexistent/clip.mov", given), c.kept ? *c.sha256 : by_file);
  }
}

TEST(MediaCacheKey, OtherwiseDigestsThePathSizeAndWholeSeconds) {
  // "/nonexistent/clip.mov|0|0": no metadata counts as size and time 0.
  EXPECT_EQ(media_cache_key("/nonexistent/clip.mov", std::nullopt), "p820306b0bd43cccc2506e2ba42b9d6a7");

  test::TempDir dir;
  const fs::path clip = dir / "clip.mov";
  test::write_file(clip, "12345");
  set_mtime(clip, 1'700'000'000);
  const std::string key = media_cache_key(clip, std::nullopt);
  // The "p" and 32 digits.
  ASSERT_EQ(key.size(), 33u);
  EXPECT_EQ(key.front(), 'p');
  for (char c : key.substr(1)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key;
  EXPECT_EQ(media_cache_key(clip, std::nullopt), key) << "the same file, the same key";

  // The time counts in whole seconds only.
  const timespec later[2] = {{1'700'000'000, 900'000'000}, {1'700'000'000, 900'000'000}};
  // 0.9 seconds later is still the same whole second, so the key must stay.
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), later, 0), 0);
  EXPECT_EQ(media_cache_key(clip, std::nullopt), key);

  set_mtime(clip, 1'700'000'001);
  EXPECT_NE(media_cache_key(clip, std::nullopt), key);
  set_mtime(clip, 1'700'000'000);
  test::write_file(clip, "123456");
  // Writing moved the time, so it is set back. The size, 5 bytes before and 6 now, is then all
  // that differs from the first key.
  set_mtime(clip, 1'700'000'000);
  EXPECT_NE(media_cache_key(clip, std::nullopt), key) << "a new size, a new key";

  // Before 1970 the time counts 0, the same as a time of exactly 0.
  set_mtime(clip, -100);
  const std::string before_1970 = media_cache_key(clip, std::nullopt);
  set_mtime(clip, 0);
  EXPECT_EQ(media_cache_key(clip, std::nullopt), before_1970);

  // A link names its own path but counts the size and time of the file it is read through.
  const fs::path link = dir / "link.mov";
  fs::create_symlink(clip, link);
  set_mtime(clip, 1'700'000'000);
  // The 6 is the size of "123456" in the target. Reading the link itself would give the length of
  // the path it stores instead.
  EXPECT_EQ(media_cache_key(link, std::nullopt),
            "p" + engine::blobs::sha256_hex(link.native() + "|6|1700000000").substr(0, 32));
}

}  // namespace
}  // namespace montaro::media::cache_key_tests
