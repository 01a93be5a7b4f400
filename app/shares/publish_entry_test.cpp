/*
 * Runs publish_entry over tables of before and after snapshots, one table for plain shares and one
 * for automatic ones. The snapshots are built by hand, so no folder is read, and the hashes are
 * short made-up strings that only need to be equal or different. A failing row prints its name.
 */
#include "app/shares/publish_entry.hpp"

#include <gtest/gtest.h>


namespace montaro::shares {
namespace {

// The counters are set independently of the files, so a row has to pass hashed and postponed
// values that fit its case. The defaults stand for a publish that hashed nothing and left nothing
// for later.
engine::blobs::Snapshot snapshot(std::vector<std::pair<std::string, std::string>> files,
                                 std::uint64_t hashed = 0, std::uint64_t postponed = 0,
                                 std::uint64_t size_each = 1) {
  engine::blobs::Snapshot s;
  for (auto& [path, blake3] : files) s.files.push_back({path, size_each, 0, blake3, ""});
  s.stats.hashed_files = hashed;
  s.stats.postponed = postponed;
  return s;
}

// The expected texts name only the last part, Shoot.
const std::string k_folder = "/media/ann/Shoot";

// The row where the budget ran out gives no entry although one file was hashed. The next row has
// that snapshot as its previous one and reports the folder as shared, even though a publish
// already succeeded. The last row has a stored snapshot but no publish in this run, and must stay
// silent.
TEST(PublishEntry, APlainShareIsReportedOnceCompleteThenOnlyForHashedOrMissingFiles) {
  std::vector<std::pair<std::string, std::string>> twelve;
  for (int i = 0; i < 12; ++i) twelve.emplace_back("clip" + std::to_string(i) + ".mov", "h" + std::to_string(i));
  // 12 times 208,334 is 2,500,008 bytes, which the text shows as 2.50 MB.
  const auto first = snapshot(twelve, 12, 0, 208'334);  // 2.5 million bytes in all
  const auto three = snapshot({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  struct Case {
    const char* name;
    std::optional<engine::blobs::Snapshot> previous;
    bool published;
    engine::blobs::Snapshot fresh;
    std::optional<PublishEntry> entry;
  } cases[] = {
      {"first complete publish", std::nullopt, false, first,
       PublishEntry{"shared", "Sharing Shoot: 12 files, 2.50 MB"}},
      {"hashing budget ran out", std::nullopt, false, snapshot({{"a", "1"}}, 1, 11), std::nullopt},
      {"the publish that completes a postponed one", snapshot({{"a", "1"}}, 1, 11), true, first,
       PublishEntry{"shared", "Sharing Shoot: 12 files, 2.50 MB"}},
      {"republished unchanged", first, true, snapshot(twelve, 0, 0, 208'334), std::nullopt},
      {"one file edited", three, true, snapshot({{"a", "1"}, {"b", "9"}, {"c", "3"}}, 1),
       PublishEntry{"changed", "1 new or changed files in Shoot"}},
      {"three files deleted", snapshot({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}), true,
       snapshot({{"a", "1"}}), PublishEntry{"changed", "3 files no longer in Shoot"}},
      {"stored snapshot of an earlier run, unchanged", three, false, three, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publish_entry(false, c.previous, c.published, c.fresh, k_folder), c.entry) << c.name;
  }
}

// In the row where added wins, a.mov changed, two files went and d is new, yet only d is reported.
// Names appear without their sub-folder, so Day 2/clip.mp4 gives clip.mp4.
TEST(PublishEntry, AnAutomaticShareNamesWhatWasAddedChangedOrRemoved) {
  const auto before = snapshot({{"Day 1/a.mov", "1"}, {"Day 1/b.mov", "2"}, {"c.wav", "3"}});
  struct Case {
    const char* name;
    std::optional<engine::blobs::Snapshot> previous;
    engine::blobs::Snapshot fresh;
    std::optional<PublishEntry> entry;
  } cases[] = {
      {"one added under a sub-folder", before,
       snapshot({{"Day 1/a.mov", "1"}, {"Day 1/b.mov", "2"}, {"c.wav", "3"}, {"Day 2/clip.mp4", "4"}}),
       PublishEntry{"shared", "Added clip.mp4"}},
      {"first publish of two", std::nullopt, snapshot({{"x.mov", "1"}, {"y.mov", "2"}}),
       PublishEntry{"shared", "Added 2 files"}},
      {"added wins over changed", before, snapshot({{"Day 1/a.mov", "9"}, {"d", "4"}}),
       PublishEntry{"shared", "Added d"}},
      {"one changed", before, snapshot({{"Day 1/a.mov", "9"}, {"Day 1/b.mov", "2"}, {"c.wav", "3"}}),
       PublishEntry{"changed", "Changed a.mov"}},
      {"two changed", before, snapshot({{"Day 1/a.mov", "9"}, {"Day 1/b.mov", "8"}, {"c.wav", "3"}}),
       PublishEntry{"changed", "Changed 2 files"}},
      {"one removed", before, snapshot({{"Day 1/a.mov", "1"}, {"Day 1/b.mov", "2"}}),
       PublishEntry{"changed", "Removed 1 file they had added"}},
      {"two removed", before, snapshot({{"c.wav", "3"}}), PublishEntry{"changed", "Removed 2 files they had added"}},
      {"nothing changed", before, before, std::nullopt},
  };
  for (const Case& c : cases) {
    // published is fixed at true because the automatic branch does not look at it, nor at the
    // folder; even the row without a previous snapshot depends on the files alone.
    EXPECT_EQ(publish_entry(true, c.previous, true, c.fresh, k_folder), c.entry) << c.name;
  }
}

}  // namespace
}  // namespace montaro::shares
