/*
 * Exercises opening below a folder and the digest cache on real files in a temporary folder. Most
 * checks go through digest(), which uses the process's cache, while the caching test also builds a
 * cache of its own with no settling time, because files made moments ago are too fresh for the
 * ordinary one to keep.
 */
#include "app/storage/file_hash_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

class FileHashCacheTest : public ::testing::Test {
 protected:
  // Opens the root anew at each call, so a test must have put something below it first.
  base::FoldersBeneath folders() {
    auto opened = base::FoldersBeneath::open(root);
    EXPECT_TRUE(opened);
    return std::move(opened).value();
  }
  std::optional<std::string> digest(std::string_view relative) {
    auto beneath = folders();
    auto hashed = hash_file_beneath(beneath, relative);
    if (!hashed) return std::nullopt;
    return hashed->sha256;
  }
  // Sets the modification time, as a program that wants an edit unseen would.
  void set_mtime(const fs::path& file, const struct timespec& when) {
    // The entries are access time, then modification time. The call can't choose the change time,
    // which the system moves on by itself.
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  struct timespec mtime_of(const fs::path& file) {
    struct ::stat status{};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_mtim;
  }

  test::TempDir tmp;
  const fs::path root = tmp.path() / "share";
};

TEST_F(FileHashCacheTest, AnEditKeepingSizeAndModificationTimeIsHashedAgain) {
  test::put_file(root / "day 1/take.mov", "first cut");
  EXPECT_EQ(digest("day 1/take.mov"), engine::blobs::sha256_hex("first cut"));

  const auto before = mtime_of(root / "day 1/take.mov");
  test::write_file(root / "day 1/take.mov", "final cut");  // same length
  set_mtime(root / "day 1/take.mov", before);
  EXPECT_EQ(digest("day 1/take.mov"), engine::blobs::sha256_hex("final cut"));
}

TEST_F(FileHashCacheTest, AnUnchangedFileComesFromTheCache) {
  test::put_file(root / "a.wav", "audio");
  // A new name changes the file's status; made first, it reaches the same cached digest.
  fs::create_hard_link(root / "a.wav", root / "b.wav");
  auto beneath = folders();
  auto opened = open_file_beneath(beneath, "a.wav");
  ASSERT_TRUE(opened);

  // Changed just now: read every time, as an edit in the same tick would keep its times.
  EXPECT_TRUE(file_hash_cache().sha256(*opened));
  // The digest was returned but not kept, as the file's last change is less than k_settled_ns, two
  // seconds, old.
  EXPECT_EQ(file_hash_cache().cached(opened->identity), std::nullopt);

  // A handle is read from where it stands: the next read takes one opened afresh.
  FileHashCache settled(0);
  auto again = open_file_beneath(beneath, "a.wav");
  ASSERT_TRUE(again);
  EXPECT_EQ(settled.cached(again->identity), std::nullopt);
  ASSERT_TRUE(settled.sha256(*again));
  // Stored under the second handle's identity and found by the first's: nothing touched the file
  // between the two opens, so both are equal.
  EXPECT_EQ(settled.cached(opened->identity), engine::blobs::sha256_hex("audio"));
  auto other = open_file_beneath(beneath, "b.wav");
  ASSERT_TRUE(other);
  // Both names lead to one inode, and the cache goes by identity rather than path, so b.wav is
  // found without being read.
  EXPECT_EQ(settled.cached(other->identity), engine::blobs::sha256_hex("audio"));
}

TEST_F(FileHashCacheTest, LinksFoldersAndOtherKindsAreNeverOpened) {
  test::put_file(tmp.path() / "outside/secret", "not shared");
  test::put_file(root / "real/file", "x");
  fs::create_symlink(tmp.path() / "outside/secret", root / "file link");
  fs::create_directory_symlink(tmp.path() / "outside", root / "folder link");
  fs::create_directories(root / "a folder");
  // Opening a pipe for reading would normally wait for a writer, so this test would hang if the
  // open lost O_NONBLOCK.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* relative;
    int error;
  };
  // The error tells where the path failed: a link gives ELOOP at the end or on the way, a file
  // used as a folder gives ENOTDIR, and an empty name is refused with EINVAL before anything is
  // opened.
  const Case cases[] = {
      {"file link", ELOOP},       {"folder link/secret", ELOOP}, {"a folder", EISDIR},
      {"pipe", EINVAL},           {"missing", ENOENT},           {"real/../real/file", EINVAL},
      {"real/file/below", ENOTDIR}, {"", EINVAL},
  };
  auto beneath = folders();
  for (const Case& c : cases) {
    auto opened = open_file_beneath(beneath, c.relative);
    ASSERT_FALSE(opened) << c.relative;
    EXPECT_EQ(opened.error(), c.error) << c.relative;
    EXPECT_EQ(digest(c.relative), std::nullopt) << c.relative;
  }
  // The same folders object still opens an ordinary file after all those refusals.
  EXPECT_TRUE(open_file_beneath(beneath, "real/file"));
}

}  // namespace
}  // namespace montaro::storage
