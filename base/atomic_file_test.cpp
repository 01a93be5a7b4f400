/*
 * Checks write_file_atomically on the real file system: the content, the permissions, what becomes
 * of the temporary file, and the step reported by a failure. Each test works in a folder of its
 * own, which the fixture makes before it and removes with all it holds after it. Small helpers
 * read the bytes and permission bits back for comparison.
 */
#include "base/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace montaro::base {
namespace {

namespace fs = std::filesystem;
using Step = AtomicWriteError::Step;

// Only a view: the text must outlive the span, as the literals passed here do.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Drops the file type and the special bits, so the result compares with plain octal modes.
  return st.st_mode & 0777;
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("atomic_file_test." + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFile, WritesReplacesAndLeavesNoTemp) {
  const fs::path target = dir_ / "f";
  const fs::path temp = dir_ / "f.tmp";
  // Only the very first write makes a new target; the other three replace one. The empty text also
  // shows that no tail of a longer content stays behind.
  for (bool sync : {true, false}) {
    ASSERT_TRUE(write_file_atomically(target, temp, span_of("first"), {.sync = sync}));
    EXPECT_EQ(read_text(target), "first");
    ASSERT_TRUE(write_file_atomically(target, temp, span_of(""), {.sync = sync}));
    EXPECT_EQ(read_text(target), "");
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST_F(AtomicFile, ModeIsTakenThroughTheUmask) {
  // The umask belongs to the whole process, so it is put back at the end. 022 takes the write bits
  // from group and others: 0666 becomes 0644, while 0600 and 0644 have none to lose.
  const mode_t old = ::umask(022);
  struct Case {
    unsigned mode;
    unsigned expected;
  };
  for (const Case c : {Case{0600, 0600}, Case{0644, 0644}, Case{0666, 0644}}) {
    const fs::path target = dir_ / ("m" + std::to_string(c.mode));
    ASSERT_TRUE(write_file_atomically(target, dir_ / "t", span_of("x"), {.mode = c.mode}));
    EXPECT_EQ(mode_of(target), c.expected) << std::oct << c.mode;
  }
  ::umask(old);
}

TEST_F(AtomicFile, StaleTempIsReplacedNotFollowed) {
  const fs::path target = dir_ / "f";
  const fs::path temp = dir_ / "f.tmp";
  const fs::path elsewhere = dir_ / "elsewhere";
  { std::ofstream(elsewhere) << "keep"; }
  // 0604 differs from the 0600 asked for below, so a mode taken over from the linked file would
  // show.
  fs::permissions(elsewhere,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::create_symlink(elsewhere, temp);
  ASSERT_TRUE(write_file_atomically(target, temp, span_of("new"), {.mode = 0600}));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(read_text(elsewhere), "keep");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(AtomicFile, NoReplaceKeepsTheTarget) {
  const fs::path target = dir_ / "f";
  const fs::path temp = dir_ / "f.tmp";
  ASSERT_TRUE(write_file_atomically(target, temp, span_of("one"), {.replace = false}));
  // The bytes still go to `temp` first; it is the rename that meets the existing target.
  auto again = write_file_atomically(target, temp, span_of("two"), {.replace = false});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, Step::rename);
  EXPECT_EQ(again.error().err, EEXIST);
  EXPECT_EQ(read_text(target), "one");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AtomicFile, FailuresNameTheStep) {
  // No folder for the temporary file.
  auto no_folder =
      write_file_atomically(dir_ / "none" / "f", dir_ / "none" / "f.tmp", span_of("x"));
  // Removing a leftover answers ENOENT here too, which counts as nothing to remove, so the error
  // comes from the open.
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step, Step::create);
  EXPECT_EQ(no_folder.error().err, ENOENT);

  // The target is a folder that is not empty, so the rename fails and the temp goes.
  fs::create_directories(dir_ / "busy" / "inside");
  auto onto_folder = write_file_atomically(dir_ / "busy", dir_ / "busy.tmp", span_of("x"));
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().step, Step::rename);
  EXPECT_FALSE(fs::exists(dir_ / "busy.tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inside"));
}

}  // namespace
}  // namespace montaro::base
