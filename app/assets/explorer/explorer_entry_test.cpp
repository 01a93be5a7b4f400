// The look's job over a stand-in of the desktop's metadata: it marks the wanted folders, takes
// the look off only where our marker is, never touches someone else's icon, writes nothing when
// nothing changed, and changes nothing where the session keeps no metadata.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "app/assets/explorer/explorer_entry.hpp"
#include "platform/folder_metadata.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// Metadata kept in memory, with the number of writes and removals it took.
struct MemoryMetadata {
  bool available = true;
  std::map<std::string, std::map<std::string, std::string>> values;
  // Counts successful writes and every removal, so a test can show that a run left the store
  // alone.
  int changes = 0;

  // The lambdas hold a pointer to this object, so the returned store must not outlive it. They
  // also read the fields at call time, so a test may change available or values later.
  MetadataStore store() {
    MetadataStore s;
    s.available = [this](const fs::path&) { return available; };
    s.read = [this](const fs::path& folder, const std::vector<std::string>& keys)
        -> base::Result<std::map<std::string, std::string>> {
      if (!available)
        return base::fail(base::Error("no", platform::FolderMetadataError::not_supported));
      std::map<std::string, std::string> out;
      // Indexing adds an empty entry for an unknown folder, so a folder without metadata reads as
      // an empty map and not as an error.
      const auto& held = values[folder.string()];
      for (const std::string& key : keys)
        if (const auto found = held.find(key); found != held.end()) out.insert(*found);
      return out;
    };
    s.write = [this](const fs::path& folder, const std::string& key,
                     const std::string& value) -> base::Status {
      if (!available)
        return base::fail(base::Error("no", platform::FolderMetadataError::not_supported));
      ++changes;
      values[folder.string()][key] = value;
      return {};
    };
    // Counts even when the key was absent or metadata is off, so a needless removal shows up in
    // changes.
    s.remove = [this](const fs::path& folder, const std::string& key) -> base::Status {
      ++changes;
      values[folder.string()].erase(key);
      return {};
    };
    return s;
  }
  std::map<std::string, std::string> of(const fs::path& folder) { return values[folder.string()]; }
};

// Each test gets real folders in a temporary directory, because the job checks the disk, while the
// metadata itself lives in memory under the folder's path string.
class ExplorerEntry : public testing::Test {
 protected:
  ExplorerEntry() {
    fs::create_directories(dir / "Shows/Acme/Ep1");
    fs::create_directories(dir / "Old");
    test::put_file(icon(), "<svg/>");
  }
  fs::path icon() const { return dir / "icons/montaro-folder.svg"; }
  // Joined without percent-encoding, so it equals the job's icon URI only while the temporary path
  // holds no character that needs escaping.
  std::string icon_uri() const { return "file://" + icon().string(); }
  std::map<std::string, std::string> our_look() const {
    return {{k_icon_key, icon_uri()}, {k_marker_key, "1"}};
  }
  // Ep1 comes in as a tree root and its parent Acme as a single folder, so a default run wants
  // exactly two folders.
  ExplorerJob job(std::vector<std::string> marked = {}) const {
    ExplorerJob j;
    j.tree_roots = {dir / "Shows/Acme/Ep1"};
    j.single_folders = {dir / "Shows/Acme"};
    j.marked = std::move(marked);
    j.icon_file = icon();
    return j;
  }
  test::TempDir dir;
  MemoryMetadata metadata;
};

TEST_F(ExplorerEntry, MarksTheWantedFoldersAndListsThem) {
  const auto lines = register_explorer_entry(job(), metadata.store());
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{(dir / "Shows/Acme").string(),
                                              (dir / "Shows/Acme/Ep1").string()}));
  EXPECT_EQ(metadata.of(dir / "Shows/Acme"), our_look());
  EXPECT_EQ(metadata.of(dir / "Shows/Acme/Ep1"), our_look());
}

// The first run's marks are not passed in as marked, so the second run has to recognise them from
// the store alone. One write too many would raise the counter.
TEST_F(ExplorerEntry, ASecondRunWritesNothing) {
  ASSERT_TRUE(register_explorer_entry(job(), metadata.store()));
  const int after_first = metadata.changes;
  const auto lines = register_explorer_entry(job(), metadata.store());
  EXPECT_EQ(metadata.changes, after_first);
  EXPECT_EQ(lines->size(), 2u);
}

// An icon without our marker stops give_look before it writes the marker, so the folder keeps its
// one key and carries_marker leaves it off the list.
TEST_F(ExplorerEntry, AForeignIconIsLeftAloneAndNotListed) {
  metadata.values[(dir / "Shows/Acme").string()] = {{k_icon_key, "file:///theirs.png"}};
  const auto lines = register_explorer_entry(job(), metadata.store());
  EXPECT_EQ(metadata.of(dir / "Shows/Acme"),
            (std::map<std::string, std::string>{{k_icon_key, "file:///theirs.png"}}));
  EXPECT_EQ(*lines, std::vector<std::string>{(dir / "Shows/Acme/Ep1").string()});
}

// With the marker present a differing icon is ours to replace.
TEST_F(ExplorerEntry, OurOwnOlderIconIsUpdated) {
  metadata.values[(dir / "Shows/Acme").string()] = {{k_icon_key, "file:///moved.svg"},
                                                    {k_marker_key, "1"}};
  ASSERT_TRUE(register_explorer_entry(job(), metadata.store()));
  EXPECT_EQ(metadata.of(dir / "Shows/Acme"), our_look());
}

// Three stored lines, three outcomes: Old has our marker and loses both our keys but keeps
// "emblems"; Shows has an icon but no marker, so unmark_folder returns false and changes nothing;
// "gone" does not exist on disk and is skipped.
TEST_F(ExplorerEntry, FoldersNoLongerWantedLoseOnlyOurLook) {
  const fs::path old = dir / "Old";
  const fs::path theirs = dir / "Shows";
  metadata.values[old.string()] = {{k_icon_key, icon_uri()}, {k_marker_key, "1"}, {"emblems", "x"}};
  metadata.values[theirs.string()] = {{k_icon_key, "file:///theirs.png"}};
  const auto lines = register_explorer_entry(
      job({old.string(), theirs.string(), (dir / "gone").string()}), metadata.store());
  EXPECT_EQ(metadata.of(old), (std::map<std::string, std::string>{{"emblems", "x"}}));
  EXPECT_EQ(metadata.of(theirs),
            (std::map<std::string, std::string>{{k_icon_key, "file:///theirs.png"}}));
  EXPECT_EQ(lines->size(), 2u);  // the wanted ones; the gone folder's line is dropped
}

// The first run sets the marks and the second gets them as stored lines with no icon file. Nothing
// is wanted then, so both folders lose icon and marker and the answer is an empty list, not none.
TEST_F(ExplorerEntry, WithoutAnIconEveryMarkGoes) {
  ASSERT_TRUE(register_explorer_entry(job(), metadata.store()));
  ExplorerJob off = job({(dir / "Shows/Acme").string(), (dir / "Shows/Acme/Ep1").string()});
  off.icon_file.reset();
  const auto lines = register_explorer_entry(off, metadata.store());
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());
  EXPECT_TRUE(metadata.of(dir / "Shows/Acme").empty());
  EXPECT_TRUE(metadata.of(dir / "Shows/Acme/Ep1").empty());
}

// The link's target is a real folder, yet the link is judged as itself: it gets no metadata and
// adds no line to the usual two.
TEST_F(ExplorerEntry, AWantedLinkIsNotMarked) {
  fs::create_directory_symlink(dir / "Old", dir / "Linked");
  ExplorerJob j = job();
  j.single_folders.push_back(dir / "Linked");
  const auto lines = register_explorer_entry(j, metadata.store());
  EXPECT_TRUE(metadata.of(dir / "Linked").empty());
  EXPECT_EQ(lines->size(), 2u);
}

// The folders do exist, so the job finds one to probe and stops there. The result is none and not
// an empty list, which would tell the caller to clear its stored lines.
TEST_F(ExplorerEntry, WithoutMetadataNothingChangesAndTheListStays) {
  metadata.available = false;
  const auto lines = register_explorer_entry(job({(dir / "Old").string()}), metadata.store());
  EXPECT_FALSE(lines);
  EXPECT_EQ(metadata.changes, 0);
}

// The bookmark step runs before the metadata check, so it works although that check ends the run.
// The folder config/gtk-3.0 is not made by the fixture, so the first run has to succeed without
// it. Without a pane target, the second run takes out the only line and leaves an empty file in
// place.
TEST_F(ExplorerEntry, KeepsTheBookmarkLineWhateverTheMetadata) {
  metadata.available = false;
  ExplorerJob j = job();
  j.bookmarks = dir / "config/gtk-3.0/bookmarks";
  j.pane_target = dir / "Shows";
  register_explorer_entry(j, metadata.store());
  EXPECT_EQ(test::read_file(*j.bookmarks), "file://" + (dir / "Shows").string() + " Montaro\n");
  j.pane_target.reset();
  register_explorer_entry(j, metadata.store());
  EXPECT_EQ(test::read_file(*j.bookmarks), "");
}

}  // namespace
}  // namespace montaro::assets::explorer
