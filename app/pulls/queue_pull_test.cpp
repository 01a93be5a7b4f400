/*
 * Checks the wording of `pull_label_text` with a table of folder name, file count and chosen
 * paths, each row paired with the exact label it must give.
 */
#include "app/pulls/queue_pull.hpp"

#include <gtest/gtest.h>

namespace montaro::pulls {
namespace {

TEST(PullLabel, CountsTakeTheirPlural) {
  using Paths = std::optional<std::vector<std::string>>;
  // With a folder, the noun follows the folder's total, so one path of six reads "1 of 6 files";
  // without one it follows the chosen paths.
  struct Case {
    std::optional<std::string> folder;
    std::uint64_t files;
    Paths paths;
    std::string label;
  } cases[] = {
      {"Day 1", 1, std::nullopt, "all of Day 1 (1 file)"},
      {"Day 1", 6, std::nullopt, "all of Day 1 (6 files)"},
      {"Day 1", 0, std::nullopt, "all of Day 1 (0 files)"},
      {"Day 1", 1, Paths{{"a.mov"}}, "1 of 1 file from Day 1"},
      {"Day 1", 6, Paths{{"a.mov"}}, "1 of 6 files from Day 1"},
      {std::nullopt, 0, std::nullopt, "everything (ticket)"},
      {std::nullopt, 0, Paths{{"a.mov"}}, "1 chosen file (ticket)"},
      {std::nullopt, 0, Paths{{"a.mov", "b.mov"}}, "2 chosen files (ticket)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pull_label_text(c.folder, c.files, c.paths), c.label) << c.label;
}

}  // namespace
}  // namespace montaro::pulls
