/*
 * Feeds runs of writes to a WriteBack and checks, after each one, which range is to be started and
 * which older ranges must be waited for. The rows share one object per run, so the order of writes
 * in a row matters.
 */
#include "engine/blobs/detail/write_back.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace montaro::engine::blobs::detail {
namespace {

// Writes, each with the ranges it must wait for, under a bound of 10 bytes in pieces of 4.
struct Case {
  const char* name;
  std::vector<std::pair<ByteRange, std::vector<ByteRange>>> writes;
  std::uint64_t left;  // bytes in flight after the last write
};

class WriteBackCase : public ::testing::TestWithParam<Case> {};

TEST_P(WriteBackCase, WaitsForTheOldestBytesOnlyPastTheBound) {
  const Case& c = GetParam();
  WriteBack wb(10, 4);
  for (const auto& [written, waits] : c.writes) {
    const auto steps = wb.wrote(written);
    // What was just written is started at once and whole, even when it is empty or larger than the
    // bound.
    EXPECT_EQ(steps.start, written) << c.name;
    EXPECT_EQ(steps.wait, waits) << c.name << " after " << written.start << ".." << written.end;
  }
  EXPECT_EQ(wb.in_flight(), c.left) << c.name;
}

// In the second row the sixth write makes 12 bytes, over 10, so 0..4 is waited for and 8 remain.
// That piece spans two writes, so touching ranges are joined. In the fourth row only 4..6 is left
// of the first range, so the wait is 2 bytes long and ends at exactly 10, which is allowed.
INSTANTIATE_TEST_SUITE_P(
    Runs, WriteBackCase,
    ::testing::Values(
        Case{"under the bound nothing waits",
             {{{0, 3}, {}}, {{3, 6}, {}}, {{6, 10}, {}}},
             10},
        Case{"past the bound the oldest piece is waited for",
             {{{0, 2}, {}}, {{2, 4}, {}}, {{4, 6}, {}}, {{6, 8}, {}}, {{8, 10}, {}}, {{10, 12}, {{0, 4}}}},
             8},
        Case{"one large write waits piece by piece down to the bound",
             {{{0, 20}, {{0, 4}, {4, 8}, {8, 12}}}},
             8},
        Case{"ranges apart stay apart and are waited for in order",
             {{{0, 6}, {}}, {{100, 106}, {{0, 4}}}, {{106, 110}, {{4, 6}}}, {{110, 112}, {{100, 104}}}},
             8},
        Case{"an empty write changes nothing", {{{5, 5}, {}}}, 0}),
    [](const auto& row) {
      // GoogleTest accepts only letters, digits and underscores in these names, so spaces become
      // underscores.
      std::string name = row.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace montaro::engine::blobs::detail
