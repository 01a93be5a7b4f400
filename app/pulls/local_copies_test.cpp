#include "app/pulls/local_copies.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;

// A copy counts only as a plain file of the catalog's size reached beneath one of the folders
// through no link; the first folder in order that has one gives it.
TEST(FindLocalFile, OnlyAPlainFileOfTheSizeBeneathTheFolder) {
  test::TempDir dir;
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  test::put_file(first / "a/clip.mov", "12345");
  test::put_file(second / "a/clip.mov", "12345");
  test::put_file(second / "b/only here.mov", "12345");
  test::put_file(first / "long.mov", "123456");
  fs::create_directories(first / "dir.mov");
  test::put_file(dir / "outside/x.mov", "12345");
  fs::create_directory_symlink(dir / "outside", first / "linked");
  fs::create_symlink(dir / "outside/x.mov", first / "x.mov");
  // The folder itself may be a link: it is this PC's own choice of place.
  fs::create_directory_symlink(second, dir / "second-link");

  struct Case {
    const char* path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"a/clip.mov", first / "a/clip.mov"}, {"b/only here.mov", second / "b/only here.mov"},
      {"long.mov", std::nullopt},           {"dir.mov", std::nullopt},
      {"linked/x.mov", std::nullopt},       {"x.mov", std::nullopt},
      {"../outside/x.mov", std::nullopt},   {"a/../a/clip.mov", std::nullopt},
      {"/a/clip.mov", std::nullopt},        {"a\\clip.mov", std::nullopt},
      {"missing.mov", std::nullopt},
  };
  const std::vector<fs::path> folders = {first, second, dir / "gone"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    shares::CatalogItem item;
    item.path = c.path;
    item.size = 5;
    EXPECT_EQ(find_local_file(folders, item), c.found);
  }
  shares::CatalogItem clip;
  clip.path = "a/clip.mov";
  clip.size = 5;
  EXPECT_EQ(find_local_file({dir / "second-link"}, clip), dir / "second-link/a/clip.mov");
  EXPECT_EQ(find_local_file({}, clip), std::nullopt);
}

}  // namespace
}  // namespace montaro::pulls
