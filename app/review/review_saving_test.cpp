/*
 * Checks the cleaning of a note list alone, without state or a service: order, dropping and
 * trimming, and the length limit. Small helpers build the notes and reduce a result to its ids, so
 * that an order can be compared at a glance.
 */
#include "app/review/review_saving.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace montaro::review {
namespace {

Entry entry(std::string id, std::uint64_t at, std::string text, std::int64_t created = 0) {
  return Entry{std::move(id), at, std::move(text), false, std::nullopt, created};
}

std::vector<std::string> ids(const std::vector<Entry>& notes) {
  std::vector<std::string> out;
  for (const Entry& e : notes) out.push_back(e.id);
  return out;
}

// Three notes share the moment 1000 and are ordered by creation, -5, 10, 20, giving neg, a, b. The
// two at 7000 tie on both times and stay as sent, and the largest moment comes last, which shows
// that times are compared unsigned.
TEST(CleanReviewNotes, SortsByMomentThenCreationKeepingTheSentOrderOfTies) {
  auto kept = clean_review_notes(
      {entry("late", 5000, "a"), entry("b", 1000, "b", 20), entry("a", 1000, "c", 10),
       entry("tie1", 7000, "d", 1), entry("tie2", 7000, "e", 1),
       entry("max", std::numeric_limits<std::uint64_t>::max(), "f"), entry("neg", 1000, "g", -5)});
  ASSERT_TRUE(kept);
  EXPECT_EQ(ids(*kept), (std::vector<std::string>{"neg", "a", "b", "late", "tie1", "tie2", "max"}));
}

TEST(CleanReviewNotes, DropsBlankNotesAndBadIdsAndTrims) {
  Entry shown = entry("s", 1, "\xe2\x80\x83 kept \n", 3);  // an em space first
  shown.marked = true;
  shown.shown = "note:1-2-3";
  // Two of the six survive: the one with a 64-byte id and `shown`. An id of 65 bytes is one too
  // long, and a text of just a no-break space counts as blank.
  auto kept = clean_review_notes({entry("blank", 1, " \n\t\r "), entry("", 1, "no id"),
                                  entry(std::string(65, 'i'), 1, "long id"),
                                  entry(std::string(64, 'i'), 2, "64 bytes"), shown,
                                  entry("nbsp", 3, "\xc2\xa0")});
  ASSERT_TRUE(kept);
  // `shown` at moment 1 moves ahead of the 64-byte id at moment 2, though it was sent after it.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->at(0).text, "kept");
  EXPECT_TRUE(kept->at(0).marked);
  EXPECT_EQ(kept->at(0).shown, "note:1-2-3");
  EXPECT_EQ(kept->at(0).created_ms, 3);
  EXPECT_EQ(kept->at(1).id, std::string(64, 'i'));
}

// The first list has 2004 code points before trimming and 2000 after, so it passes. One more "e"
// makes 2001 and fails the call, although the blank note before it would only have been dropped.
TEST(CleanReviewNotes, CountsCodePointsOfTheTrimmedText) {
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
  EXPECT_TRUE(clean_review_notes({entry("a", 1, "  " + accents + "  ")}));
  auto too_long = clean_review_notes({entry("x", 1, " "), entry("a", 1, accents + "e")});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "Keep each note under 2000 characters.");
  // A note dropped for its id is never measured.
  auto dropped = clean_review_notes({entry("", 1, std::string(2001, 'x'))});
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->empty());
}

}  // namespace
}  // namespace montaro::review
