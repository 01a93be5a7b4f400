/*
 * Checks the path comparison on hand-built share entries, without an app or files on disk. share()
 * makes an entry that is either published with a file list or has no snapshot; the tests then ask
 * which paths of a folder are claimed.
 */
#include "app/shares/shared_paths.hpp"

#include <gtest/gtest.h>

namespace montaro::shares {
namespace {

// An empty list and none differ: the first is a published share holding no files, the second an
// unpublished one that claims everything under its folder.
core::ShareEntry share(std::string folder, std::optional<std::vector<std::string>> published) {
  core::ShareEntry entry;
  entry.folder = std::move(folder);
  if (published) {
    entry.snapshot.emplace();
    for (auto& path : *published) entry.snapshot->files.push_back({path, 1, 0, "", ""});
    entry.published = true;
  }
  return entry;
}

TEST(SharedPaths, AFileIsSharedWhenAShareOfItsFolderHoldsIt) {
  core::ShareTable::Map entries;
  // Stored in lower case with a closing separator, yet it must match "D:\Work" and paths with
  // either slash.
  entries[1] = share("d:\\work\\", std::vector<std::string>{"clips/a.mov"});
  entries[2] = share("/home/ann/Fresh", std::nullopt);  // not published yet: claims everything
  entries[3] = share("/home/ann/Outer", std::vector<std::string>{"x.mov"});
  entries[4] = share("/home/ann/Outer/Inner", std::vector<std::string>{"deep.mov"});
  struct Case {
    const char* folder;
    std::vector<std::string> paths;
    std::set<std::string> shared;
  } cases[] = {
      {"D:\\Work", {"Clips/A.MOV", "Clips\\a.mov", "clips/b.mov"}, {"Clips/A.MOV", "Clips\\a.mov"}},
      {"D:\\Work2", {"clips/a.mov"}, {}},
      {"/home/ann/Fresh", {"new.mov", "sub/other.mov"}, {"new.mov", "sub/other.mov"}},
      // Only the inner share lists it; the outer one leaves it to the next share.
      {"/home/ann/Outer", {"Inner/deep.mov", "x.mov", "y.mov"}, {"Inner/deep.mov", "x.mov"}},
      {"/home/ann", {"Fresh/a", "Outer/x.mov", "Other/x.mov"}, {"Fresh/a", "Outer/x.mov"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_paths_in(entries, c.folder, c.paths), c.shared) << c.folder;
}

TEST(SharedPaths, AStoredSnapshotNotYetPublishedInThisRunClaimsEveryFile) {
  core::ShareTable::Map entries;
  entries[1] = share("/media/Shoot", std::vector<std::string>{"a.mov"});
  // The snapshot stays but the flag is cleared, so "b.mov" is claimed although the snapshot lists
  // only "a.mov".
  entries[1].published = false;
  EXPECT_EQ(shared_paths_in(entries, "/media/Shoot", {"b.mov"}), std::set<std::string>{"b.mov"});
  EXPECT_TRUE(shared_paths_in({}, "/media/Shoot", {"b.mov"}).empty());
}

}  // namespace
}  // namespace montaro::shares
