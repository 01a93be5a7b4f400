/*
 * Checks the sorting by extension, the open rule and the comparison of file lists, each with
 * literal inputs. The paths are only text, so none of them has to exist.
 */
#include "app/shares/media_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/shares/changed_files.hpp"

namespace montaro::shares {
namespace {

// Kinds are compared by their text, so media_kind_text is checked along with media_kind. The rows
// cover the edges: only the last extension counts in archive.tar.gz, and a.b/c has its dot in the
// folder's name.
TEST(MediaKind, ByTheLowerCasedExtensionOfTheFileName) {
  struct Case {
    std::string path;
    std::string_view kind;
  } cases[] = {
      {"clip.MOV", "video"},         {"photo.JPEG", "image"},      {"song.Flac", "audio"},
      {"archive.tar.gz", "other"},   {"README", "other"},          {".mp4", "other"},
      {"Clips/Take 1.mxf", "video"}, {"a.b/c", "other"},           {"C:\\media\\x.braw", "video"},
      {"dir.mp4/notes", "other"},    {"x.jpe", "other"},           {"x.mp2", "other"},
      {"x.ts", "other"},             {"x.3gp", "other"},           {"x.", "other"},
      {"..", "other"},               {"", "other"},                {"shot.HEIC", "image"},
      {"a/.hidden.png", "image"},    {"song.AIFF", "audio"},       {"x.m2ts", "video"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_kind_text(media_kind(c.path)), c.kind) << c.path;
}

// Only harmless kinds open; a program or script never does, whatever case its name has.
TEST(MediaKind, TheOpenRule) {
  const char* opened[] = {"clip.MOV", "photo.jpeg", "song.flac", "notes.txt", "subtitles.srt",
                          "data.csv", "manual.PDF", "cues.vtt", "C:\\in\\a.Txt", "a.b/c.png"};
  // In a.txt/run.sh and ok.pdf\x the allowed extension belongs to a folder, so it must not make
  // the file openable.
  const char* refused[] = {"setup.exe",  "script.bat", "notes.docx", "launcher.desktop",
                           "run.sh",     "README",     ".txt",       "x.",
                           "..",         "",           "page.html",  "a.txt/run.sh",
                           "ok.pdf\\x", "archive.tar.gz"};
  for (const char* path : opened) EXPECT_TRUE(may_open(path)) << path;
  for (const char* path : refused) EXPECT_FALSE(may_open(path)) << path;
}

// a.mov went from 10 to 11 and b.wav from 40 to 44, so both are reported. new.mov has no earlier
// hash, same.txt kept 33, and gone is not in the new list, so none of those appear.
TEST(ChangedFiles, OnlyKnownPathsWithOtherContent) {
  std::vector<engine::blobs::FileEntry> files = {{"a.mov", 1, 1, "11", ""},
                                                 {"new.mov", 1, 1, "22", ""},
                                                 {"same.txt", 1, 1, "33", ""},
                                                 {"b.wav", 1, 1, "44", ""}};
  std::map<std::string, std::string> previous = {{"a.mov", "10"}, {"same.txt", "33"}, {"b.wav", "40"}, {"gone", "9"}};
  EXPECT_EQ(changed_files(files, previous), (std::vector<std::string>{"a.mov", "b.wav"}));
  // With no earlier hashes no path is known, so nothing counts as changed.
  EXPECT_TRUE(changed_files(files, {}).empty());
}

}  // namespace
}  // namespace montaro::shares
