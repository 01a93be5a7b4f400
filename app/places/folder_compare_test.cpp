/*
 * Builds one folder on disk and runs a table of list entries against it, first one by one and then
 * all together. The first pass shows which entry is counted wrongly, the second that the counts
 * add up over a list.
 */
#include "app/places/folder_compare.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned char is needed because std::toupper is undefined for negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(CompareLocalFolder, CountsBySizeAndSha256) {
  test::TempDir top;
  const fs::path dir = top / "share";
  test::put_file(dir / "same.txt", "same");
  test::put_file(dir / "Sub" / "upper.txt", "upper");
  test::put_file(dir / "edited.txt", "other content");
  test::put_file(dir / "flipped.txt", "abcd");
  test::put_file(dir / "unlisted.txt", "unlisted");
  test::put_file(dir / "back" / "slash.txt", "slash");
  fs::create_directories(dir / "folder.txt");
  test::put_file(top / "outside.txt", "outside");
  // Hashes through a scratch file with the same function the comparison uses, so the table can
  // state contents instead of digests.
  auto sha = [](std::string_view text) {
    test::TempDir scratch;
    test::put_file(scratch / "f", text);
    return *engine::blobs::sha256_file_hex(scratch / "f");
  };
  // Several entries would match if only their path were accepted: "../outside.txt" and
  // "Sub//upper.txt" lead to real files with the listed size and hash, so it is the path check
  // that leaves them out.
  struct Case {
    const char* path;
    std::uint64_t size;
    std::string sha256;
    int counts;  // 1 matched, 2 differ, 0 neither
  } cases[] = {
      {"same.txt", 4, sha("same"), 1},
      {"Sub/upper.txt", 5, upper(sha("upper")), 1},
      {"back\\slash.txt", 5, sha("slash"), 1},  // a list from another PC
      {"edited.txt", 5, sha("edite"), 0},       // another size: not hashed
      {"flipped.txt", 4, sha("abce"), 2},
      {"same.txt", 4, "", 2},  // nothing listed to compare with
      {"missing.txt", 1, sha("m"), 0},
      {"folder.txt", 0, sha(""), 0},
      {"../outside.txt", 7, sha("outside"), 0},
      {"/etc/hostname", 1, "", 0},
      {"Sub//upper.txt", 5, sha("upper"), 0},
  };
  std::vector<engine::blobs::FileEntry> files;
  std::uint64_t matched = 0, differ = 0;
  for (const Case& c : cases) {
    files.push_back({c.path, c.size, 0, "", c.sha256});
    LocalMatch one = compare_local_folder({files.back()}, dir);
    EXPECT_EQ(one.matched, c.counts == 1 ? 1u : 0u) << c.path;
    EXPECT_EQ(one.differ, c.counts == 2 ? 1u : 0u) << c.path;
    matched += c.counts == 1;
    differ += c.counts == 2;
  }
  // Three of the eleven entries match, two differ and six count as neither.
  LocalMatch all = compare_local_folder(files, dir);
  EXPECT_EQ(all.matched, matched);
  EXPECT_EQ(all.differ, differ);
  EXPECT_EQ(compare_local_folder({}, dir).matched, 0u);
}

}  // namespace
}  // namespace montaro::places
