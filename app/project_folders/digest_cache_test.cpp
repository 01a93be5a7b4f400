/*
 * Runs the digest cache on real files in a temporary folder. One test rewrites a file under an
 * unchanged and then a changed stamp, the other asks for a file before it exists and again once it
 * does.
 */
#include "app/project_folders/digest_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DigestCache, ReadsAFileAgainOnlyOnceItsStampChanged) {
  test::TempDir dir;
  const fs::path file = dir / "clip.mov";
  write(file, "first");
  const auto when = fs::last_write_time(file);
  const FileStamp stamp = *read_file_stamp(file);
  EXPECT_EQ(stamp.size, 5u);

  DigestCache cache;
  auto first = cache.sha256(file, stamp);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(*first, engine::blobs::sha256_hex("first"));

  // Same size and time: the stored digest, the file is not read.
  write(file, "other");
  // "first" and "other" both have five bytes, so putting the old time back makes the two stamps
  // equal.
  fs::last_write_time(file, when);
  ASSERT_EQ(*read_file_stamp(file), stamp);
  EXPECT_EQ(*cache.sha256(file, stamp), *first);

  // Another modification time: read again.
  fs::last_write_time(file, when + std::chrono::seconds(3));
  const FileStamp later = *read_file_stamp(file);
  EXPECT_EQ(*cache.sha256(file, later), engine::blobs::sha256_hex("other"));
}

TEST(DigestCache, AFileThatCantBeReadIsAnErrorAndNothingIsKept) {
  test::TempDir dir;
  const fs::path file = dir / "gone.mov";
  DigestCache cache;
  // Made up by hand, as a missing file has no stamp to read.
  const FileStamp stamp{5, 1, 0};
  EXPECT_FALSE(cache.sha256(file, stamp));
  write(file, "later");
  // The same stamp now gives a digest, so the earlier failure was not remembered.
  EXPECT_EQ(*cache.sha256(file, stamp), engine::blobs::sha256_hex("later"));
  EXPECT_FALSE(read_file_stamp(dir / "missing"));
}

}  // namespace
}  // namespace montaro::project_folders
