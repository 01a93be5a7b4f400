// Rows of notes and review notes: which are taken, their order, names, comments and frames.

#include "app/review/markers/marker_rows.hpp"

#include <gtest/gtest.h>

#include "app/review/markers/testing/marker_notes.hpp"

namespace montaro::review {
namespace {

using testing::marker_note;
using testing::review_entry;

// Names alone show both the order of the rows and the numbering.
std::vector<std::string> marker_names(const std::vector<MarkerRow>& rows) {
  std::vector<std::string> out;
  for (const MarkerRow& row : rows) out.push_back(row.name);
  return out;
}

// Sorted by moment, the kinds run flag, clip, note, flag, odd, Flag. The clip precedes the note at
// 2000 because it was created at 0, not 1. The last two kinds match neither "flag" nor "clip"
// exactly, so they continue the note count as "Note 02" and "Note 03". The note without a moment
// gets no row and uses up no number.
TEST(NoteMarkers, NamedPerKindInTimeOrder) {
  const std::vector<Note> notes = {
      marker_note("flag", 3000, "later flag", "Red", "", 1),
      marker_note("note", 2000, "a note", "", "", 1),
      marker_note("flag", 1000, "first flag", "Red", "", 1),
      marker_note("clip", 2000, "a clip", "Purple", "", 0),  // same moment, made earlier
      marker_note("note", std::nullopt, "whole file", "Blue", "", 0),
      marker_note("odd", 4000, "any other kind", "Blue", "", 0),
      marker_note("Flag", 5000, "not exactly flag", "Blue", "", 0),
  };
  auto rows = note_markers(notes, 25, 1);
  ASSERT_TRUE(rows);
  EXPECT_EQ(marker_names(*rows), (std::vector<std::string>{"Flag 01", "Clip 01", "Note 01",
                                                           "Flag 02", "Note 02", "Note 03"}));
  // 1000 ms at 25 frames a second is frame 25, which also shows that the flag listed third comes
  // first.
  EXPECT_EQ((*rows)[0].frame, 25u);
  EXPECT_EQ((*rows)[2].color, "");  // an empty colour stays empty until the file is written
}

// All 101 notes share moment 7 and creation 3, so only the stability of the sort keeps them in
// place. The comments, "0" to "100", show the input order, and the last name shows that the
// two-digit padding doesn't cut a third digit.
TEST(NoteMarkers, EqualKeysKeepTheirOrderAndCountersPassNinetyNine) {
  std::vector<Note> notes;
  for (int i = 0; i < 101; ++i)
    notes.push_back(marker_note("note", 7, std::to_string(i), "", "", 3));
  auto rows = note_markers(notes, 24, 1);
  ASSERT_TRUE(rows);
  for (int i = 0; i < 101; ++i)
    EXPECT_EQ((*rows)[static_cast<std::size_t>(i)].comment, std::to_string(i));
  EXPECT_EQ(rows->back().name, "Note 101");
}

// The author is cut at its first "@", so "a@b@c" gives "a". An author that is empty, or empty once
// cut, leaves the text without brackets.
TEST(NoteMarkers, CommentsCarryTheShortAuthor) {
  struct Case {
    const char* author;
    const char* comment;
  };
  const Case cases[] = {
      {"ann@example.com", "text (ann)"},
      {"ann", "text (ann)"},
      {"", "text"},
      {"@example.com", "text"},  // nothing before the at sign
      {"a@b@c", "text (a)"},
  };
  for (const Case& c : cases) {
    const std::vector<Note> one = {marker_note("note", 0, "text", "", c.author, 0)};
    auto rows = note_markers(one, 25, 1);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().comment, c.comment) << c.author;
  }
}

// The first note fits: 1 ms at 2^40 frames a second is about 1.1 billion frames. The second, at
// the largest 64-bit moment, needs about 2^94 and fails the call though a good row came before it.
// It is named "Flag 01" because flags are counted apart from notes.
TEST(NoteMarkers, AFrameBeyondSixtyFourBitsIsRefused) {
  const std::vector<Note> notes = {marker_note("note", 1, "ok", "", "", 0),
                                   marker_note("flag", ~std::uint64_t{0}, "far", "", "", 0)};
  auto rows = note_markers(notes, std::uint64_t{1} << 40, 1);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(),
            "Flag 01 lies too far into the clip for a marker at this frame rate.");
}

// Builds a log of however many entries it is given; only the fields that these tests look at are
// set.
Log two_entry_log(std::string author, std::vector<Entry> entries) {
  Log log;
  log.name = "A.mov";
  log.author = std::move(author);
  log.notes = std::move(entries);
  return log;
}

// "ann marked" and "ann shown" are each left out by one half of the filter. The three others are
// sorted across both logs, so at 500 ms the second log's entry comes first, having been created at
// 1 rather than 2.
TEST(ReviewMarkers, UnmarkedAndNotShownAcrossLogsInTimeOrder) {
  const std::vector<Log> logs = {
      two_entry_log("ann@x", {review_entry(500, "ann late", false, std::nullopt, 2),
                              review_entry(100, "ann marked", true, std::nullopt, 1),
                              review_entry(50, "ann shown", false, "note:9", 1)}),
      two_entry_log("", {review_entry(500, "anon same moment, earlier", false, std::nullopt, 1),
                         review_entry(10, "anon first", false, std::nullopt, 5)}),
  };
  auto rows = review_markers(logs, 25, 1);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  // At 25 frames a second 10 ms is a quarter of a frame and gives 0, while 500 ms is 12.5 frames
  // and gives 13.
  EXPECT_EQ((*rows)[0], (MarkerRow{"Yellow", "Review 001", 0, "anon first"}));
  EXPECT_EQ((*rows)[1], (MarkerRow{"Yellow", "Review 002", 13, "anon same moment, earlier"}));
  EXPECT_EQ((*rows)[2], (MarkerRow{"Yellow", "Review 003", 13, "ann late (ann)"}));
  const std::vector<Log> far_logs = {
      two_entry_log("", {review_entry(~std::uint64_t{0}, "x", false, std::nullopt, 0)})};
  auto far = review_markers(far_logs, std::uint64_t{1} << 40, 1);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(),
            "Review 001 lies too far into the clip for a marker at this frame rate.");
}

// Of the first log only "marked" qualifies: "plain" isn't marked and "shown" already has a note.
TEST(CollectReviewEntries, MarkedNotShownAsRedFlags) {
  const std::vector<Log> logs = {
      two_entry_log("cat@example.com", {review_entry(100, "marked", true, std::nullopt, 7),
                                        review_entry(200, "plain", false, std::nullopt, 8),
                                        review_entry(300, "shown", true, "note:1", 9)}),
      two_entry_log("dan", {review_entry(50, "second log", true, std::nullopt, 1)}),
  };
  const std::vector<Note> notes = collect_review_entries(logs);
  ASSERT_EQ(notes.size(), 2u);
  // The whole note is compared, so a field that `collect_review_entries` leaves unset must equal
  // its default. The author is kept in full, since shortening waits until the row's comment is
  // made.
  Note expected;
  expected.at_ms = 100;
  expected.text = "marked";
  expected.created_ms = 7;
  expected.name = "A.mov";
  expected.author = "cat@example.com";
  expected.kind = "flag";
  expected.color = "Red";
  EXPECT_EQ(notes[0], expected);
  EXPECT_EQ(notes[1].text, "second log");  // logs in order, not by time
  EXPECT_EQ(notes[1].author, "dan");
}

}  // namespace
}  // namespace montaro::review
