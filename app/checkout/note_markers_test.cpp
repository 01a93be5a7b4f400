/*
 * Pins down how review notes become marker rows for an edit timeline. The first tests check the
 * two building blocks, turning milliseconds into a frame and adding an author to a text. The
 * middle ones check how whole lists are filtered, sorted and numbered. The last ones feed parsed
 * documents and review logs in and check which notes come out, in which order. The tests share no
 * state: each builds its notes through the two small helpers and compares complete rows, so a
 * change in order, numbering or wording shows up as a failure.
 */
#include "app/checkout/note_markers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/checkout/review_notes.hpp"

namespace montaro::checkout::note_markers_tests {
namespace {

// The defaults let a test name only the fields it is about: a row from a default note is "Green"
// and its text ends in "(ann)".
Note timed(std::string kind, std::uint64_t at, std::int64_t created, std::string text,
           std::string author = "ann@example.com", std::string colour = "Green") {
  Note note;
  note.kind = std::move(kind);
  note.at_ms = at;
  note.created_ms = created;
  note.text = std::move(text);
  note.author = std::move(author);
  note.color = std::move(colour);
  return note;
}

// Without `shown` the entry counts as not shown anywhere else, the case in which review markers
// and collected flags accept it.
Entry entry(std::uint64_t at, std::int64_t created, std::string text, bool marked,
            std::optional<std::string> shown = std::nullopt) {
  Entry e;
  e.at_ms = at;
  e.created_ms = created;
  e.text = std::move(text);
  e.marked = marked;
  e.shown = std::move(shown);
  return e;
}

// The frame is ms * numerator / (denominator * 1000), rounded. 1000 ms at 30000/1001 is 29.97, so
// frame 30, while 19 ms at 25000/1000 is 0.475, so frame 0. A zero denominator gives frame 0
// instead of a division by zero.
TEST(MarkerFrame, RoundsToTheNearestFrameHalvesUp) {
  struct Case {
    std::uint64_t ms, numerator, denominator, frame;
  };
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {1000, 30000, 1001, 30},
      {20, 25000, 1000, 1},  // half a frame goes up
      {19, 25000, 1000, 0},
      {0, 25000, 1000, 0},
      {60000, 30000, 1001, 1798},
      {3600000, 24000, 1001, 86314},
      {1234, 60000, 1000, 74},
      {std::uint64_t{1} << 46, 60000, 1001, 4217906743916},
      {most, 60000, 1000, 1106804644422573097},  // wider than 64 bits on the way
      {most, 60000, 1, most},                    // beyond 64 bits: the largest frame
      {1000, 25000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(marker_frame(c.ms, c.numerator, c.denominator), c.frame);
  }
}

// The name ends at the first "@", so "bo@b@x" gives "bo". An address without "@" is used whole,
// and an empty name adds no brackets. An empty text still keeps the space before the bracket.
TEST(MarkerText, AddsTheAuthorsNameBeforeTheAtSign) {
  EXPECT_EQ(marker_text("Too dark", "ann@example.com"), "Too dark (ann)");
  EXPECT_EQ(marker_text("Too dark", "ann"), "Too dark (ann)");
  EXPECT_EQ(marker_text("Too dark", "@example.com"), "Too dark");
  EXPECT_EQ(marker_text("Too dark", ""), "Too dark");
  EXPECT_EQ(marker_text("", "bo@b@x"), " (bo)");
}

TEST(NoteMarkers, NamesEachKindInTimeOrder) {
  Note whole = timed("note", 0, 0, "whole file");
  // `timed` always sets a time, so it is taken away here. A note without a time has no frame to
  // sit on and must be missing from the rows below.
  whole.at_ms.reset();
  const std::vector<Note> notes = {
      timed("flag", 5000, 1, "late flag", "bob@example.com", "Red"),
      timed("note", 2000, 9, "second at two", "cy"),
      whole,
      timed("clip", 100, 0, "a clip", "", "Purple"),
      timed("note", 2000, 3, "first at two"),
      timed("weird", 3000, 0, "other kind", "ann@example.com", ""),
      timed("flag", 1000, 0, "early flag"),
  };
  // Rows go by time, then by creation: the two notes at 2000 ms swap, since 3 comes before 9.
  // Numbers are given after sorting and per kind, so the early flag is "Flag 01" although it is
  // last in the input. An unknown kind such as "weird" counts on among the notes as "Note 03". At
  // 25 frames a second, 100 ms is 2.5 and rounds up to 3.
  const std::vector<MarkerRow> expected = {
      {"Purple", "Clip 01", 3, "a clip"},
      {"Green", "Flag 01", 25, "early flag (ann)"},
      {"Green", "Note 01", 50, "first at two (ann)"},
      {"Green", "Note 02", 50, "second at two (cy)"},
      {"", "Note 03", 75, "other kind (ann)"},
      {"Red", "Flag 02", 125, "late flag (bob)"},
  };
  EXPECT_EQ(note_markers(notes, 25000, 1000), expected);
}

// Numbers are padded to two digits and simply grow wider after that. The hundred flags lie within
// 99 ms and so share frames 0 to 2, yet each keeps its own row.
TEST(NoteMarkers, CountWithMoreDigitsPastNinetyNine) {
  std::vector<Note> notes;
  for (std::uint64_t i = 0; i < 100; ++i) notes.push_back(timed("flag", i, 0, "f"));
  const auto rows = note_markers(notes, 25, 1);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[8].name, "Flag 09");
  EXPECT_EQ(rows[99].name, "Flag 100");
}

TEST(ReviewMarkers, TakeTheUnmarkedNotesNotShownElsewhere) {
  Log ann;
  ann.author = "ann@example.com";
  ann.notes = {entry(4000, 1, "marked", true), entry(3000, 2, "shown", false, "note:1"),
               entry(2000, 5, "later", false)};
  Log bob;
  bob.author = "bob@example.com";
  bob.notes = {entry(2000, 4, "earlier", false), entry(0, 0, "start", false)};
  // The marked entry and the one shown as "note:1" are left out. The rest of both logs is sorted
  // as one list, so at 2000 ms Bob's entry, created at 4, comes before Ann's, created at 5. The
  // number has three digits here, and 2000 ms at 30000/1001 is 59.94, so frame 60.
  const std::vector<MarkerRow> expected = {
      {"Yellow", "Review 001", 0, "start (bob)"},
      {"Yellow", "Review 002", 60, "earlier (bob)"},
      {"Yellow", "Review 003", 60, "later (ann)"},
  };
  EXPECT_EQ(review_markers({ann, bob}, 30000, 1001), expected);
}

TEST(ReviewEntries, MarkedOnesBecomeRedFlagsNumberedAmongTheClipsFlags) {
  Log bob;
  bob.name = "A001.mov";
  bob.author = "bob@example.com";
  bob.notes = {entry(2000, 7, "focus", true), entry(1000, 1, "not marked", false),
               entry(500, 1, "shown", true, "note:9")};
  // Only the first entry passes: the second isn't marked, and the third is marked but already
  // shown as "note:9".
  const std::vector<Note> flags = collect_review_entries({bob});
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].kind, "flag");
  EXPECT_EQ(flags[0].color, "Red");
  EXPECT_EQ(flags[0].text, "focus");
  EXPECT_EQ(flags[0].at_ms, 2000u);
  EXPECT_EQ(flags[0].created_ms, 7);
  EXPECT_EQ(flags[0].author, "bob@example.com");
  // The clip's name comes from the log, since an entry has none of its own.
  EXPECT_EQ(flags[0].name, "A001.mov");
  EXPECT_FALSE(flags[0].done);
  EXPECT_FALSE(flags[0].project);

  // A workspace flag at 5 s and the review's flag at 2 s.
  std::vector<Note> notes = {timed("flag", 5000, 0, "workspace flag", "ann@example.com", "Red")};
  // The review's flag is added last but lies earlier in the clip. Numbering must follow the joined
  // list, so it becomes "Flag 01" at frame 50 (2 s at 25 frames a second) and the workspace flag
  // becomes "Flag 02" at frame 125.
  notes.insert(notes.end(), flags.begin(), flags.end());
  const auto rows = note_markers(notes, 25000, 1000);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (MarkerRow{"Red", "Flag 01", 50, "focus (bob)"}));
  EXPECT_EQ(rows[1], (MarkerRow{"Red", "Flag 02", 125, "workspace flag (ann)"}));
}

TEST(CollectNotes, PicksTheProjectsReadableNotesSorted) {
  auto doc = [](std::string id, std::string body) {
    server::Doc d;
    d.id = std::move(id);
    d.body = std::move(body);
    return d;
  };
  // The first three and the last two belong to p1 and can be read. The others each fail for one
  // reason: no project, another project, an id that doesn't start with "note:", a negative or
  // fractional time, a key given twice, a null text or an empty body. Unknown members and a
  // trailing space don't make a note unreadable.
  const std::vector<server::Doc> docs = {
      doc("note:b", R"({"project":"p1","name":"B","atMs":5,"text":"b","id":"note:other"})"),
      doc("note:a2", R"({"project":"p1","name":"A","atMs":9,"createdMs":1})"),
      doc("note:a1", R"({"project":"p1","name":"A","createdMs":2})"),
      doc("note:lib", R"({"name":"A"})"),
      doc("note:other", R"({"project":"p2","name":"A"})"),
      doc("task:x", R"({"project":"p1","name":"A"})"),
      doc("note:bad", R"({"project":"p1","atMs":-1})"),
      doc("note:float", R"({"project":"p1","atMs":1.5})"),
      doc("note:twice", R"({"project":"p1","text":"a","text":"b"})"),
      doc("note:nulltext", R"({"project":"p1","text":null})"),
      doc("note:sealed", ""),
      doc("note:array", R"(["p1","share:1:2","a.mov"])"),
      doc("note:extra", R"({"project":"p1","name":"C","more":{"nested":[1,2]}} )"),
  };
  std::vector<std::string> ids;
  for (const Note& note : collect_notes(docs, std::string("p1"))) ids.push_back(note.id);
  // Ids come from the document, not from its body: "note:b" keeps its id although its body says
  // "note:other". Within the name "A" the note without a time comes before the one at 9 ms,
  // although it was created later.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"note:array", "note:a1", "note:a2", "note:b", "note:extra"}));
  // The array form holds its values by position: the project, then the document id, then the path.
  const auto array_form = collect_notes(docs, std::string("p1"))[0];
  EXPECT_EQ(array_form.doc_id, "share:1:2");
  EXPECT_EQ(array_form.path, "a.mov");

  ids.clear();
  // Asking for no project picks the notes that name none, not the notes of every project.
  for (const Note& note : collect_notes(docs, std::nullopt)) ids.push_back(note.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"note:lib"}));
}

}  // namespace
}  // namespace montaro::checkout::note_markers_tests
