/*
 * Checks how box headers are turned into ranges: `list_boxes` over a whole buffer, `list_children`
 * inside one parent, `find_box` by type, and `make_box` going the other way. The parameterised
 * cases feed hand-made headers whose size field may disagree with the bytes after it, and compare
 * either the ends of the boxes or the exact refusal. The remaining tests check how a parent limits
 * its children, which of two equal types is found, and the bytes of a made box.
 */
#include "app/media/mp4_boxes.hpp"

#include <gtest/gtest.h>

#include "app/media/mp4_error.hpp"
#include "app/media/testing/case_name.hpp"
#include "app/media/testing/mp4_synth.hpp"

namespace montaro::media {
namespace {

using testing::box;
using testing::join;
using testing::put32;
using testing::put64;
using testing::SynthBytes;

// A box header with any size field, and `payload` zero bytes after it.
SynthBytes raw_box(std::uint32_t size, const std::string& type, std::size_t payload) {
  // The size field is written as given and never checked against the length, which is 8 +
  // `payload`; a case can thus claim too much or too little.
  SynthBytes out;
  put32(out, size);
  testing::put_text(out, type);
  out.resize(out.size() + payload, 0);
  return out;
}

// Size field 1 announces a 64-bit size after the type, so the header takes 16 bytes: with 4
// payload bytes the honest size is 20.
SynthBytes wide_box(std::uint64_t size, const std::string& type, std::size_t payload) {
  SynthBytes out = raw_box(1, type, 0);
  put64(out, size);
  out.resize(out.size() + payload, 0);
  return out;
}

struct ListCase {
  // GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  SynthBytes bytes;
  std::string error;                 // empty for a list
  std::vector<std::uint64_t> ends;  // of the boxes found
};

class ListBoxes : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListBoxes, FollowsTheSizeRules) {
  const ListCase& c = GetParam();
  auto boxes = list_boxes(c.bytes, 0, c.bytes.size());
  if (!c.error.empty()) {
    ASSERT_FALSE(boxes);
    EXPECT_EQ(boxes.error().message(), c.error);
    EXPECT_EQ(boxes.error().code(), Mp4Error::refused);
    return;
  }
  ASSERT_TRUE(boxes) << boxes.error().full_text();
  std::vector<std::uint64_t> ends;
  // The boxes follow one another, so comparing their ends also pins where the next one starts.
  for (const BoxRef& b : *boxes) ends.push_back(b.end);
  EXPECT_EQ(ends, c.ends);
}

// Ends count from the start of the buffer: in "two", 8 and then 8 + 12 = 20; with size zero, the
// second box takes its 8 header bytes and 10 more, ending at 26. A tail of 7 bytes can't hold a
// header and is passed over, whereas size 1 with only 4 bytes behind the type is refused.
INSTANTIATE_TEST_SUITE_P(
    Mp4, ListBoxes,
    ::testing::Values(ListCase{"empty", {}, "", {}},
                      ListCase{"two", join({raw_box(8, "free", 0), raw_box(12, "skip", 4)}), "", {8, 20}},
                      ListCase{"size_zero_runs_to_the_end", join({raw_box(8, "free", 0), raw_box(0, "mdat", 10)}), "",
                               {8, 26}},
                      ListCase{"wide_size", wide_box(20, "mdat", 4), "", {20}},
                      ListCase{"short_tail_ignored", join({raw_box(8, "free", 0), SynthBytes(7, 0xFF)}), "", {8}},
                      ListCase{"past_the_end", raw_box(9, "free", 0), "a box runs past its parent", {}},
                      ListCase{"smaller_than_its_header", raw_box(7, "free", 0), "a box runs past its parent", {}},
                      ListCase{"size_one_cut_off", raw_box(1, "free", 4), "short box", {}},
                      ListCase{"wide_size_under_16", wide_box(15, "free", 0), "a box runs past its parent", {}},
                      ListCase{"wide_size_past_the_end", wide_box(~0ull, "free", 0), "a box runs past its parent", {}},
                      ListCase{"wide_size_wrapping", wide_box(~0ull - 4, "free", 8), "a box runs past its parent",
                               {}}),
    testing::CaseName());

// The `trak` has size 0 and a `free` box follows the `moov`, so an end taken from the buffer
// instead of the parent would lie 8 bytes too far.
TEST(Mp4Boxes, ChildrenLieInsideTheParentAndSizeZeroEndsThere) {
  const SynthBytes bytes = join({box("moov", join({box("mvhd", SynthBytes(4, 1)), raw_box(0, "trak", 3)})),
                                 raw_box(8, "free", 0)});
  auto top = list_boxes(bytes, 0, bytes.size());
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 2u);
  auto children = list_children(bytes, (*top)[0]);
  ASSERT_TRUE(children) << children.error().full_text();
  ASSERT_EQ(children->size(), 2u);
  EXPECT_TRUE((*children)[1].is("trak"));
  EXPECT_EQ((*children)[1].end, (*top)[0].end);
  EXPECT_FALSE(list_boxes(bytes, 4, bytes.size() + 1));
}

TEST(Mp4Boxes, FindsTheFirstOfATypeOrNamesTheMissingOne) {
  // The two `stsz` boxes differ in payload, 4 and 8 bytes, so start 8 and size 4 together prove
  // that the first was taken.
  const SynthBytes bytes = join({raw_box(8, "free", 0), raw_box(12, "stsz", 4), raw_box(16, "stsz", 8)});
  auto boxes = list_boxes(bytes, 0, bytes.size());
  ASSERT_TRUE(boxes);
  auto stsz = find_box(*boxes, "stsz");
  ASSERT_TRUE(stsz);
  EXPECT_EQ(stsz->start, 8u);
  EXPECT_EQ(stsz->payload_size(), 4u);
  auto stco = find_box(*boxes, "stco");
  ASSERT_FALSE(stco);
  EXPECT_EQ(stco.error().message(), "no stco box");
}

TEST(Mp4Boxes, MakesABoxOfItsParts) {
  const SynthBytes a{1, 2}, b{3};
  auto made = make_box("co64", {a, b});
  ASSERT_TRUE(made);
  // The size counts the header: 8 + 2 + 1 = 11, most significant byte first, with the parts joined
  // in the order given.
  EXPECT_EQ(*made, (SynthBytes{0, 0, 0, 11, 'c', 'o', '6', '4', 1, 2, 3}));
  auto empty = make_box("mdat", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 8u);
}

}  // namespace
}  // namespace montaro::media
