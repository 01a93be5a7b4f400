/*
 * Runs the release reader and the unpacker over archives that the fixture helpers build in memory,
 * and compares what they return or leave on disk. Honest archives must read in order and unpack
 * with exact contents, modes and names; the others must be refused, with nothing new left in the
 * temporary folder. The two parameterised suites both start from the sample program: one adds
 * entries to it, the other alters its digest list. `make_release` adds an honest list by itself,
 * while `make_tar_gz` packs just what it is given, so tests that alter, place or omit the list use
 * the latter.
 */
#include "platform/updater/release_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/updater/testing/release_fixture.hpp"
#include "platform/updater/update_error.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform::updater {
namespace {

namespace fs = std::filesystem;
using testing::FixtureEntry;
using Kind = FixtureEntry::Kind;

// Reads the bytes as they are, without newline translation. A file that can't be opened gives ""
// just like an empty one, which is why the unpacking test also calls stat on each file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything beneath `folder`, as sorted relative paths.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  // Folders are listed as well as files, so a stray empty folder shows up in a comparison.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no fixed order. Sorting makes the result comparable with a literal
  // list, in which "SHA256SUMS" stands before "bin" because upper-case letters sort first.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReleaseArchive, UnpacksAnHonestReleaseWithItsModesAndSyncsIt) {
  const auto program = testing::sample_program();
  const base::Bytes archive = testing::make_release(program);

  auto entries = read_release_entries(archive);
  ASSERT_TRUE(entries.ok()) << entries.error().full_text();
  // The one entry more is the digest list, which the reader returns like any other file. This is
  // an ASSERT because the indexing below needs the entries to be there.
  ASSERT_EQ(entries->size(), program.size() + 1);
  EXPECT_EQ((*entries)[0].path, "bin");
  EXPECT_EQ((*entries)[0].kind, EntryKind::folder);
  EXPECT_EQ((*entries)[1].path, "bin/montaro");
  EXPECT_TRUE((*entries)[1].executable);
  EXPECT_EQ((*entries)[1].size, 14u);
  EXPECT_EQ(entries->back().path, "SHA256SUMS");

  test::TempDir root;
  const fs::path into = root / "0.4.9";
  auto unpacked = unpack_release(archive, into);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().full_text();
  for (const FixtureEntry& e : program) {
    // Folders have no contents to compare; the listing further down covers them.
    if (e.kind != Kind::file) continue;
    EXPECT_EQ(read_text(into / e.path), e.data) << e.path;
    struct stat st {};
    ASSERT_EQ(::stat((into / e.path).c_str(), &st), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so one of those left
    // on a file fails too. Modes are reduced to two: 0755 stays, and whatever else a fixture file
    // carries must come out as 0644.
    EXPECT_EQ(st.st_mode & 07777, e.mode == 0755 ? 0755u : 0644u) << e.path;
  }
  EXPECT_EQ(read_text(into / "SHA256SUMS"), testing::digest_list_of(program));
  // Compares the whole tree, so a leftover temporary file fails the test just as a missing file
  // does.
  EXPECT_EQ(listing(into),
            (std::vector<std::string>{"SHA256SUMS", "bin", "bin/montaro", "lib", "lib/montaro",
                                      "lib/montaro/libhelper.so", "share", "share/montaro",
                                      "share/montaro/empty.txt", "share/montaro/page",
                                      "share/montaro/page/index.html"}));
}

TEST(ReleaseArchive, TakesTheNamesThatTarWritesFromInsideAFolder) {
  // "tar -C program -czf release.tar.gz ." names the root "./" and every entry "./…".
  std::vector<FixtureEntry> entries = {{.path = "./", .kind = Kind::folder, .mode = 0755},
                                       {.path = "./bin/", .kind = Kind::folder, .mode = 0755},
                                       {.path = "./bin/montaro", .data = "x", .mode = 0755}};
  // Made before the list becomes an entry itself, since a list can't hold its own digest.
  std::string list = testing::digest_list_of(entries);
  entries.push_back({.path = "./SHA256SUMS", .data = list});
  auto read = read_release_entries(testing::make_tar_gz(entries));
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  // Four entries go in and three come out: the root "./" yields none, so "bin" is at 0 and
  // "bin/montaro" at 1.
  EXPECT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[1].path, "bin/montaro");
}

// One archive that must be refused; `name` becomes the test's suffix, and `code` is expected from
// the reader and the unpacker alike.
struct RefusedCase {
  const char* name;
  std::vector<FixtureEntry> extra;  // added to the sample program, before its digest list
  UpdateError code;
};

class RefusedArchiveTest : public ::testing::TestWithParam<RefusedCase> {};

// Each case is refused by the reader and by the unpacker, which leaves nothing behind.
TEST_P(RefusedArchiveTest, RefusesAndLeavesNothingBehind) {
  const RefusedCase& c = GetParam();
  auto entries = testing::sample_program();
  entries.insert(entries.end(), c.extra.begin(), c.extra.end());
  // The list is made with the extra entries already in place, so an added file has its line there
  // too and the refusal is due to the entry itself, not to its digest.
  const base::Bytes archive = testing::make_release(entries);

  auto read = read_release_entries(archive);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), c.code) << read.error().full_text();

  test::TempDir root;
  // An older version beside the target shows that cleaning up takes away the new folder alone: the
  // listing below expects exactly this pair.
  fs::create_directories(root / "0.4.8" / "bin");
  auto unpacked = unpack_release(archive, root / "0.4.9");
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error().code(), c.code) << unpacked.error().full_text();
  EXPECT_EQ(listing(root.path()), (std::vector<std::string>{"0.4.8", "0.4.8/bin"}));
  // Seen from "0.4.9", "../evil" and "bin/../../evil" both lead to "evil" in the root, which the
  // listing would show. This looks one folder further up.
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "evil"));
}

// Four groups: paths that are absolute or hold "..", "." or an empty part; links; a fifo and a
// device; and names that clash with the sample program's "bin/montaro" or "lib". The two "inside"
// links point at files of the release and are refused all the same, because the kind of entry
// decides, not its target. The case names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArchiveTest,
    ::testing::Values(
        RefusedCase{
            "absolute", {{.path = "/tmp/montaro-evil", .data = "x"}}, UpdateError::hostile_entry},
        RefusedCase{"parent", {{.path = "../evil", .data = "x"}}, UpdateError::hostile_entry},
        RefusedCase{
            "parent_inside", {{.path = "bin/../../evil", .data = "x"}}, UpdateError::hostile_entry},
        RefusedCase{"empty_part", {{.path = "bin//evil", .data = "x"}}, UpdateError::hostile_entry},
        RefusedCase{"dot_part", {{.path = "bin/./evil", .data = "x"}}, UpdateError::hostile_entry},
        RefusedCase{"symlink_out",
                    {{.path = "evil", .kind = Kind::symlink, .data = "../.."}},
                    UpdateError::hostile_entry},
        RefusedCase{"symlink_absolute",
                    {{.path = "evil", .kind = Kind::symlink, .data = "/etc/passwd"}},
                    UpdateError::hostile_entry},
        RefusedCase{
            "symlink_inside",
            {{.path = "lib/libhelper.so.1", .kind = Kind::symlink, .data = "montaro/libhelper.so"}},
            UpdateError::hostile_entry},
        RefusedCase{"hardlink_out",
                    {{.path = "evil", .kind = Kind::hardlink, .data = "/etc/passwd"}},
                    UpdateError::hostile_entry},
        RefusedCase{"hardlink_inside",
                    {{.path = "bin/again", .kind = Kind::hardlink, .data = "bin/montaro"}},
                    UpdateError::hostile_entry},
        RefusedCase{"fifo", {{.path = "evil", .kind = Kind::fifo}}, UpdateError::hostile_entry},
        RefusedCase{"device", {{.path = "evil", .kind = Kind::device}}, UpdateError::hostile_entry},
        RefusedCase{"file_twice",
                    {{.path = "bin/montaro", .data = "another program"}},
                    UpdateError::hostile_entry},
        RefusedCase{"folder_over_file",
                    {{.path = "bin/montaro/", .kind = Kind::folder}},
                    UpdateError::hostile_entry},
        RefusedCase{"file_under_file",
                    {{.path = "bin/montaro/evil", .data = "x"}},
                    UpdateError::hostile_entry},
        RefusedCase{
            "file_over_folder", {{.path = "lib", .data = "x"}}, UpdateError::hostile_entry}),
    [](const auto& entry) { return std::string(entry.param.name); });

// One way to alter the digest list while the program's files stay as they are. Each case must end
// in digest_mismatch, so no code is stored.
struct ListCase {
  const char* name;
  std::function<std::string(std::string)> change;  // of the honest digest list
};

class DigestListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(DigestListTest, RefusesAListThatDoesNotMatch) {
  auto entries = testing::sample_program();
  // The argument is evaluated before the push, so the list covers the program's files and not
  // itself.
  entries.push_back(
      {.path = "SHA256SUMS", .data = GetParam().change(testing::digest_list_of(entries))});
  // Packed with `make_tar_gz` because `make_release` would add an honest list of its own.
  const base::Bytes archive = testing::make_tar_gz(entries);
  auto read = read_release_entries(archive);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), UpdateError::digest_mismatch) << read.error().full_text();

  test::TempDir root;
  auto unpacked = unpack_release(archive, root / "0.4.9");
  ASSERT_FALSE(unpacked.ok());
  EXPECT_EQ(unpacked.error().code(), UpdateError::digest_mismatch);
  // Not even an empty "0.4.9" may remain.
  EXPECT_TRUE(fs::is_empty(root.path()));
}

// Removes the first line that holds `name`, newline included. In "A\nBx\n" with "x", the name is
// at 3, the newline before it at 1 and the one after it at 4, so 4 + 1 - 2 = 3 characters go from
// 2 on. On the first line there is no newline before the name, and the start is 0.
std::string drop_line(std::string list, std::string_view name) {
  const std::size_t at = list.find(name);
  const std::size_t start =
      list.rfind('\n', at) == std::string::npos ? 0 : list.rfind('\n', at) + 1;
  list.erase(start, list.find('\n', at) + 1 - start);
  return list;
}

// The cases change either what the list says (a line missing, repeated, or naming something that
// is no file of the archive) or only how it is written. "one_space" erases the first of the two
// separators, at index 64 right after the digest. "last_line_cut" drops just the final newline, so
// the last path is still whole and the list is refused nonetheless.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigestListTest,
    ::testing::Values(
        ListCase{"file_missing", [](std::string l) { return drop_line(l, "libhelper.so"); }},
        ListCase{"digest_differs",
                 [](std::string l) {
                   // Swaps the first digit for another valid one, so the line still has the right
                   // form and only the comparison with the file can fail.
                   l[0] = l[0] == '0' ? '1' : '0';
                   return l;
                 }},
        ListCase{"names_an_absent_file",
                 [](std::string l) { return l + std::string(64, 'a') + "  bin/absent\n"; }},
        ListCase{"names_a_file_twice",
                 [](std::string l) { return l + l.substr(0, l.find('\n') + 1); }},
        ListCase{"upper_case_digest",
                 [](std::string l) {
                   // Touches only the first line's 64 digits; the path after them keeps its case.
                   for (std::size_t i = 0; i < 64; ++i)
                     l[i] = static_cast<char>(std::toupper(l[i]));
                   return l;
                 }},
        ListCase{"one_space", [](std::string l) { return l.erase(64, 1); }},
        ListCase{"last_line_cut", [](std::string l) { return l.substr(0, l.size() - 1); }},
        ListCase{"names_a_folder",
                 [](std::string l) { return l + std::string(64, 'a') + "  bin\n"; }}),
    [](const auto& entry) { return std::string(entry.param.name); });

TEST(ReleaseArchive, RefusesAnArchiveWithoutADigestList) {
  // The archive itself reads well, so the missing list counts as digest_mismatch and not as
  // bad_archive.
  const base::Bytes archive = testing::make_tar_gz(testing::sample_program());
  auto read = read_release_entries(archive);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), UpdateError::digest_mismatch);
}

TEST(ReleaseArchive, RefusesBytesThatAreNoWholeArchive) {
  auto program = testing::sample_program();
  // Made before the list is pushed onto `program`; afterwards `make_release` would pack a second
  // one.
  const base::Bytes archive = testing::make_release(program);
  program.push_back({.path = "SHA256SUMS", .data = testing::digest_list_of(program)});
  // After the `make_tar_gz` variant come no bytes at all, the first half of a good archive, and
  // 200 equal bytes, which can't begin a gzip stream.
  const base::Bytes cases[] = {
      testing::make_tar_gz(program, false),
      {},
      base::Bytes(archive.begin(),
                  archive.begin() + static_cast<std::ptrdiff_t>(archive.size() / 2)),
      base::Bytes(200, 0x5A),
  };
  for (const base::Bytes& bytes : cases) {
    auto read = read_release_entries(bytes);
    ASSERT_FALSE(read.ok()) << bytes.size();
    EXPECT_EQ(read.error().code(), UpdateError::bad_archive) << read.error().full_text();
    test::TempDir root;
    ASSERT_FALSE(unpack_release(bytes, root / "0.4.9").ok());
    EXPECT_TRUE(fs::is_empty(root.path()));
  }
}

// A bomb: a few kilobytes that inflate to far more than allowed. It is refused from the declared
// sizes before the bytes are inflated, and its files written up to the cap are removed.
TEST(ReleaseArchive, StopsABombAtTheCap) {
  // The entry limit is well above the nine entries of the larger case, so only the 4 MiB of
  // `max_bytes` can cause the refusal.
  const ReleaseLimits limits{.max_entries = 100, .max_bytes = 4u << 20};
  struct Bomb {
    const char* name;
    std::vector<FixtureEntry> entries;
  };
  // The first bomb is a single file of 64 MiB, 16 times the cap. The second has eight files of 1
  // MiB, each within the cap, so it is caught only if sizes are added up: the fifth file takes the
  // sum past 4 MiB.
  const Bomb bombs[] = {
      {"one_big_file", {{.path = "zeros", .data = std::string(64u << 20, '\0')}}},
      {"many_files_under_the_cap",
       [] {
         std::vector<FixtureEntry> files;
         for (int i = 0; i < 8; ++i) {
           files.push_back(
               {.path = "zeros" + std::to_string(i), .data = std::string(1u << 20, '\0')});
         }
         return files;
       }()},
  };
  for (const Bomb& bomb : bombs) {
    const base::Bytes archive = testing::make_release(bomb.entries);
    // Makes sure the input really is small, under 256 KiB, so that the size of the archive can't
    // be what gives it away.
    EXPECT_LT(archive.size(), 256u << 10) << bomb.name;
    auto read = read_release_entries(archive, limits);
    ASSERT_FALSE(read.ok()) << bomb.name;
    EXPECT_EQ(read.error().code(), UpdateError::too_large) << bomb.name;
    test::TempDir root;
    auto unpacked = unpack_release(archive, root / "0.4.9", limits);
    ASSERT_FALSE(unpacked.ok()) << bomb.name;
    EXPECT_EQ(unpacked.error().code(), UpdateError::too_large) << bomb.name;
    EXPECT_TRUE(fs::is_empty(root.path())) << bomb.name;
  }
}

TEST(ReleaseArchive, RefusesMoreEntriesThanAllowed) {
  std::vector<FixtureEntry> files;
  for (int i = 0; i < 30; ++i) files.push_back({.path = "f" + std::to_string(i), .data = "x"});
  const base::Bytes archive = testing::make_release(files);
  // Thirty files and the digest list make 31 entries. A limit of 30 refuses them and 31 takes
  // them, so the list counts and the limit itself is still allowed.
  auto read = read_release_entries(archive, {.max_entries = 30});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), UpdateError::too_large);
  EXPECT_TRUE(read_release_entries(archive, {.max_entries = 31}).ok());
}

TEST(ReleaseArchive, NeverUnpacksOverAFolderThatStandsThere) {
  test::TempDir root;
  fs::create_directories(root / "0.4.9");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // unpacker runs.
  std::ofstream(root / "0.4.9" / "kept") << "mine";
  auto unpacked = unpack_release(testing::make_release(testing::sample_program()), root / "0.4.9");
  ASSERT_FALSE(unpacked.ok());
  // The archive is honest, so the standing folder is the only reason to refuse. The two checks
  // below show that the clean-up after a failure leaves that folder alone.
  EXPECT_EQ(unpacked.error().code(), UpdateError::file_system);
  EXPECT_EQ(read_text(root / "0.4.9" / "kept"), "mine");
  EXPECT_EQ(listing(root / "0.4.9"), (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace montaro::platform::updater
