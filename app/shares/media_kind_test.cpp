#include "app/shares/media_kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/shares/changed_files.hpp"

namespace montaro::shares {
namespace {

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

TEST(ChangedFiles, OnlyKnownPathsWithOtherContent) {
  std::vector<engine::blobs::FileEntry> files = {{"a.mov", 1, 1, "11", ""},
                                                 {"new.mov", 1, 1, "22", ""},
                                                 {"same.txt", 1, 1, "33", ""},
                                                 {"b.wav", 1, 1, "44", ""}};
  std::map<std::string, std::string> previous = {{"a.mov", "10"}, {"same.txt", "33"}, {"b.wav", "40"}, {"gone", "9"}};
  EXPECT_EQ(changed_files(files, previous), (std::vector<std::string>{"a.mov", "b.wav"}));
  EXPECT_TRUE(changed_files(files, {}).empty());
}

}  // namespace
}  // namespace montaro::shares
