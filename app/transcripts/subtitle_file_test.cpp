// Subtitle files written where the person chose: the starting name, the exact bytes, replacing a
// file whole, and failures that leave what was there before untouched.

#include "app/transcripts/subtitle_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

// The cut is at the last dot, wherever it stands. "Interview.final.mp4" loses ".mp4" only,
// "trailing." loses just its dot, and ".mp4" is all extension, which leaves an empty base.
TEST(SubtitleFile, OnlyTheLastExtensionMakesWayForSrt) {
  struct Case {
    std::string name, file;
  } cases[] = {
      {"Interview.final.mp4", "Interview.final.srt"},
      {"Interview", "Interview.srt"},
      {".mp4", ".srt"},
      {"", ".srt"},
      {"Take 3 (B-cam).MOV", "Take 3 (B-cam).srt"},
      {"a/b:c*?.mxf", "a/b:c*?.srt"},  // nothing but the extension is touched
      {"trailing.", "trailing.srt"},
      {"Käse–Interview.mov", "Käse–Interview.srt"},
  };
  for (const Case& c : cases) EXPECT_EQ(srt_file_name(c.name), c.file) << c.name;
}

// Directory iteration lists names that begin with a dot too, so a leftover temporary file would be
// counted.
std::size_t subtitle_entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(SubtitleFile, WritesTheBytesAsGivenAndReplacesAFileWhole) {
  test::TempDir dir;
  const fs::path file = dir / "Interview.srt";
  const std::string crlf = "1\r\n00:00:00,000 --> 00:00:01,250\r\nHallo – ja\r\n\r\n";
  ASSERT_TRUE(write_subtitle_file(file, crlf));
  EXPECT_EQ(test::read_file(file), crlf);  // no byte order mark, line ends unchanged

  // Shorter than what it replaces, so any remainder of the old text would show.
  ASSERT_TRUE(write_subtitle_file(file, "1\n"));
  EXPECT_EQ(test::read_file(file), "1\n");
  // Empty text is a valid save and leaves an empty file.
  ASSERT_TRUE(write_subtitle_file(file, ""));
  EXPECT_EQ(fs::file_size(file), 0u);

  // Typed without an extension, written under that very name.
  ASSERT_TRUE(write_subtitle_file(dir / "notes", "x"));
  EXPECT_EQ(test::read_file(dir / "notes"), "x");
  // The two are Interview.srt and notes.
  EXPECT_EQ(subtitle_entries(dir.path()), 2u);  // no temporary file left beside them
}

TEST(SubtitleFile, AnExistingFileKeepsItsPermissionsAndALinkIsWrittenThrough) {
  test::TempDir dir;
  const fs::path real = dir / "real.srt";
  test::write_file(real, "old content that is longer");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // The link's target is relative and so is resolved from the link's own folder, not from the
  // working directory.
  fs::create_symlink("real.srt", dir / "link.srt");

  ASSERT_TRUE(write_subtitle_file(dir / "link.srt", "new"));
  // A rename onto the link's own path would have put a plain file in its place; the save has to go
  // to the file it points to.
  EXPECT_TRUE(fs::is_symlink(dir / "link.srt"));
  EXPECT_EQ(test::read_file(real), "new");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // The content arrives in a newly created file, so 0600 is there only because the old mode was
  // carried over. The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SubtitleFile, FailuresNameTheSystemsReasonAndLeaveNothingBehind) {
  test::TempDir dir;
  test::write_file(dir / "plain", "kept");
  fs::create_directory(dir / "folder");
  // A pipe exists and may be written to, yet it is refused, since the rename would replace it with
  // a plain file.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    std::string text;
    std::errc code;
  } cases[] = {
      {dir / "gone" / "a.srt", "Couldn't save it there: No such file or directory (os error 2)",
       std::errc::no_such_file_or_directory},
      {dir / "plain" / "a.srt", "Couldn't save it there: Not a directory (os error 20)",
       std::errc::not_a_directory},
      {dir / "folder", "Couldn't save it there: Is a directory (os error 21)",
       std::errc::is_a_directory},
      {dir / "pipe", "Couldn't save it there: Operation not permitted (os error 1)",
       std::errc::operation_not_permitted},
  };
  // The first two cases fail when the temporary file can't be created beside the target. The
  // folder and the pipe are turned down earlier, before any byte is written.
  for (const Case& c : cases) {
    auto written = write_subtitle_file(c.file, "1\r\n");
    ASSERT_FALSE(written) << c.file;
    EXPECT_EQ(written.error().full_text(), c.text);
    EXPECT_EQ(written.error().code(), c.code);
  }
  EXPECT_EQ(test::read_file(dir / "plain"), "kept");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  // Still the three entries made above, plain, folder and pipe, with no temporary file among them.
  EXPECT_EQ(subtitle_entries(dir.path()), 3u);
}

// Root writes anywhere, so then a child that gave up root does the saving.
TEST(SubtitleFile, AFolderWithoutWriteRightsIsRefusedWithTheAccessText) {
  test::TempDir dir;
  test::write_file(dir / "old.srt", "kept");
  // Nobody but root can create files in the folder now, so the temporary file has nowhere to go,
  // even when old.srt itself may be written.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Gives a plain yes or no because it may run in the forked child, whose test failures would
  // never reach the parent.
  const auto refused_both = [&dir] {
    for (const char* name : {"new.srt", "old.srt"}) {
      auto written = write_subtitle_file(dir / name, "1\r\n");
      if (written || written.error().full_text() !=
                         "Couldn't save it there: Permission denied (os error 13)") {
        return false;
      }
    }
    return true;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(refused_both());
  } else {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The group goes first, since a process that has given up root may no longer change it.
    // `_exit` ends the child without running destructors, so it does not remove the folder the
    // parent still uses. The exit status carries the result.
    if (child == 0) ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && refused_both() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so a normal exit is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(test::read_file(dir / "old.srt"), "kept");
  EXPECT_FALSE(fs::exists(dir / "new.srt"));
}

TEST(SubtitleFile, AFullDriveLeavesTheOldFileWhole) {
  test::TempDir dir;
  // The drive holds 64 KiB: the old 20 KiB file fits, the new 256 KiB text cannot, so the write
  // runs out of space partway.
  test::SmallDrive drive(dir / "small", 64 * 1024);
  if (!drive.mounted()) GTEST_SKIP() << drive.why();
  const fs::path file = drive.path() / "Interview.srt";
  const std::string old(20 * 1024, 'o');
  test::write_file(file, old);
  auto written = write_subtitle_file(file, std::string(256 * 1024, 'n'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().full_text(),
            "Couldn't save it there: No space left on device (os error 28)");
  // The bytes that did fit went into the temporary file, so the old file is whole, and the single
  // entry below shows that the partial one was removed.
  EXPECT_EQ(test::read_file(file), old);
  EXPECT_EQ(subtitle_entries(drive.path()), 1u);
}

}  // namespace
}  // namespace montaro::transcripts
