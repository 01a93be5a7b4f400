/*
 * Checks file digests, bounded writes, folder clean-up, the folder walk and the publish filter
 * against real files and fixed tables. Expected SHA-256 values come from a single OpenSSL call
 * over the same generated bytes, so the streaming code is never compared with itself. Tests that
 * write files each make their own temporary folder, so none depends on what another leaves behind.
 * Error texts are compared whole, which makes their wording part of the contract.
 */
#include "engine/blobs/fs_ops.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine::blobs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string one_shot_sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return hex_lower(out);
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // i * 131 alone repeats every 256 bytes, so equal 4 KiB blocks could change places unnoticed.
  // The i / 4096 term moves each block on by one: byte 0 is 0, byte 4096 is 1.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return s;
}

TEST(Sha256File, MatchesOneShotDigestsAcrossBlockEdges) {
  TempDir dir;
  // The sizes are an empty file, exactly one 1 MiB read block, and one byte more, which needs a
  // second read for that single byte.
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    std::string data = pattern(size);
    test::write_file(dir / "f", data);
    auto digest = sha256_file_hex(dir / "f");
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, one_shot_sha256(data)) << size;
  }
  EXPECT_EQ(sha256_file_hex(dir / "f").ok(), true);
}

TEST(Sha256File, DigestPairMatchesBothHashesForSmallAndPipelinedFiles) {
  TempDir dir;
  // 20 MiB + 3 goes through the two-thread path, with a short last block.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{4096}, (std::size_t{20} << 20) + 3, std::size_t{16} << 20}) {
    // 0 and 4096 bytes stay below the 8 MiB threshold and are hashed on one thread. 16 MiB is
    // exactly 32 ring blocks of 512 KiB, so an empty block has to mark the end; the 20 MiB file
    // fills 40 blocks and leaves 3 bytes, going round the 16 slots more than twice.
    std::string data = pattern(size);
    test::write_file(dir / "f", data);
    auto d = digest_file(dir / "f");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->size, size);
    EXPECT_EQ(d->sha256_hex(), one_shot_sha256(data));
    EXPECT_EQ(d->blake3, blake3_of(data));
  }
}

TEST(Sha256File, MissingFileNamesThePath) {
  TempDir dir;
  auto digest = sha256_file_hex(dir / "nope");
  ASSERT_FALSE(digest.ok());
  // The full text joins the outer message and its cause with a colon, so the path and the system's
  // reason both reach the user.
  EXPECT_EQ(digest.error().full_text(),
            "open " + (dir / "nope").string() + ": No such file or directory");
}

// Opening a pipe for reading waits for a writer that never comes; a device reads for ever.
TEST(Sha256File, APipeOrADeviceIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0) << std::strerror(errno);
  for (const fs::path& path : {dir / "pipe", fs::path("/dev/zero")}) {
    auto digest = sha256_file_hex(path);
    ASSERT_FALSE(digest.ok()) << path;
    EXPECT_EQ(digest.error().full_text(), "open " + path.string() + ": not a regular file");
  }
}

TEST(Sha256File, AFileOpenForWritingCanBeDigested) {
  TempDir dir;
  FILE* f = std::fopen((dir / "w").c_str(), "w");
  std::fputs("abc", f);
  // Without the flush "abc" would still sit in the stdio buffer and the digest would be that of an
  // empty file. The stream stays open for writing until the digest is taken.
  std::fflush(f);
  EXPECT_EQ(sha256_file_hex(dir / "w").value(), one_shot_sha256("abc"));
  std::fclose(f);
}

// Writes are cut into calls of a bounded size: pieces that straddle a cut, an empty piece and a
// piece far larger than a call all land where they belong.
TEST(WriteAll, PiecesCutIntoCallsLandInOrder) {
  TempDir dir;
  const std::string data = pattern((std::size_t{3} << 20) + 12345);
  const std::vector<std::size_t> sizes{1, 300 * 1024, 0, 200 * 1024, 2 << 20};
  // The spans point into data and copy nothing, so data has to outlive them.
  std::vector<std::span<const std::uint8_t>> pieces;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    pieces.emplace_back(bytes + at, size);
    at += size;
  }
  // The listed sizes add up to 2609153 of 3158073 bytes; this last piece takes the remaining
  // 548920.
  pieces.emplace_back(bytes + at, data.size() - at);
  detail::Fd fd(::open((dir / "v").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(detail::pwrite_all(fd, bytes, 7, 0));
  // Starting at offset 7 puts the pieces right behind the seven bytes written before, so a wrong
  // start offset shows up as a shifted or overwritten prefix.
  ASSERT_TRUE(detail::pwritev_all(fd, pieces, 7));
  EXPECT_EQ(test::read_file(dir / "v"), data.substr(0, 7) + data);
  detail::Fd out(::open((dir / "w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(detail::write_all(out, bytes, data.size()));
  EXPECT_EQ(test::read_file(dir / "w"), data);
}

TEST(PartialFolder, RemovesTheStagingParentOnlyWhenEmpty) {
  TempDir dir;
  fs::create_directories(dir / ".montaro-partial/one/sub");
  test::write_file(dir / ".montaro-partial/one/sub/x", "x");
  fs::create_directories(dir / ".montaro-partial/two");
  // The folder goes with its nested contents, but its sibling "two" keeps the staging parent in
  // place.
  remove_partial_folder(dir / ".montaro-partial/one");
  EXPECT_FALSE(fs::exists(dir / ".montaro-partial/one"));
  EXPECT_TRUE(fs::exists(dir / ".montaro-partial"));
  // "two" was the last child, so the parent goes with it.
  remove_partial_folder(dir / ".montaro-partial/two");
  EXPECT_FALSE(fs::exists(dir / ".montaro-partial"));
  remove_partial_folder(dir / "missing");  // ignored
}

TEST(DataFileBytes, CountsOnlyDataFiles) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  test::write_file(dir / "x.data", "12345");
  test::write_file(dir / "sub/y.data", "123");
  test::write_file(dir / "x.DATA", "1");
  test::write_file(dir / "x.data.tmp", "1");
  test::write_file(dir / ".data", "1");
  // 5 bytes of x.data plus 3 of sub/y.data. Each of the other files would add 1: the suffix is
  // case-sensitive, has to end the name, and needs something in front of it.
  EXPECT_EQ(data_file_bytes(dir.path()), 8u);
  EXPECT_EQ(data_file_bytes(dir / "missing"), 0u);
}

TEST(WalkFolder, ListsFilesSortedBytewiseWithoutFollowingLinks) {
  TempDir dir;
  fs::create_directories(dir / "A");
  fs::create_directories(dir / "elsewhere");
  test::write_file(dir / "b.txt", "");
  test::write_file(dir / "a.txt", "");
  test::write_file(dir / "A/c.txt", "");
  test::write_file(dir / "A.mov", "");
  test::write_file(dir / "elsewhere/z", "");
  fs::create_symlink(dir / "elsewhere", dir / "link-dir");
  fs::create_symlink(dir / "a.txt", dir / "link-file");
  auto list = walk_folder(dir.path());
  ASSERT_TRUE(list.ok());
  std::vector<std::string> rel;
  for (auto& e : *list) rel.push_back(e.relative);
  // Whole relative paths are compared by byte: '.' (0x2E) comes before '/' (0x2F), so A.mov
  // precedes A/c.txt, and capitals precede small letters. Neither link appears, nor do the folders
  // themselves.
  EXPECT_EQ(rel, (std::vector<std::string>{"A.mov", "A/c.txt", "a.txt", "b.txt", "elsewhere/z"}));
  EXPECT_EQ(list->front().full, dir / "A.mov");
}

TEST(WalkFolder, MissingFolderFailsWithItsErrno) {
  TempDir dir;
  auto walked = walk_folder(dir / "gone");
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(walked.error().full_text(),
            "can't list " + (dir / "gone").string() + ": " + std::strerror(ENOENT));
}

TEST(IsPublishable, LeavesOutWorkingNamesAndFolderAppearanceFiles) {
  // The prefix ".montaro-" excludes a path at the top or in a subfolder, while ".montaro" without
  // the hyphen is published. desktop.ini is matched in either case, but only as the whole last
  // name, so a folder called that doesn't hide its files.
  struct {
    const char* path;
    bool publishable;
  } cases[] = {{"a.txt", true},
               {".montaro/catalog.json", true},
               {".montaro-partial/x", false},
               {"sub/.montaro-previous/x", false},
               {".montaro-", false},
               {"desktop.ini", false},
               {"sub/DESKTOP.INI", false},
               {"desktop.ini.bak", true},
               {"desktop.ini/x", true}};
  for (const auto& c : cases) EXPECT_EQ(is_publishable(c.path), c.publishable) << c.path;
}

TEST(IsSolidState, AnswersFalseForAMissingPath) {
  EXPECT_FALSE(is_solid_state("/definitely/not/here"));
  (void)is_solid_state(fs::temp_directory_path());  // any answer, but no failure
}

}  // namespace
}  // namespace montaro::engine::blobs
