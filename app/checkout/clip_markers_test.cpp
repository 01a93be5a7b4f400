// One clip's markers as the check-out puts them on it: the workspace's notes, the flags of marked
// review notes among them, then the other review notes, at the clip's rate.

#include "app/checkout/clip_markers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/review/workflow/note_lists.hpp"

namespace montaro::checkout::clip_markers_tests {
namespace {

using review::Entry;
using review::Log;
using review::Note;

// Frames per second as numerator over denominator: 25000/1000 is 25, and 30000/1001 is about
// 29.97.
constexpr RateFraction k_pal{25000, 1000};
constexpr RateFraction k_ntsc{30000, 1001};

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

// An entry names no author, since that comes from its log. `shown` holds the id of the workspace
// note that already shows it, and such an entry gets no marker of its own.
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

// The author belongs to the whole log, so its entries all get the same suffix, such as "(bob)".
Log log_of(std::string author, std::vector<Entry> notes) {
  Log log;
  log.name = "A001.mov";
  log.author = std::move(author);
  log.notes = std::move(notes);
  return log;
}

using Row = std::tuple<std::int64_t, std::string, std::string, std::string>;
// Flattened to tuples in the order made, so that one comparison checks the sequence as well as the
// values.
std::vector<Row> rows_of(const ClipMarkers& made) {
  std::vector<Row> rows;
  for (const resolve::ClipMarker& m : made.markers)
    rows.emplace_back(m.frame, m.colour, m.name, m.note);
  return rows;
}

ClipMarkers made_of(std::vector<Note> notes, const std::vector<Log>& logs, RateFraction rate) {
  auto made = clip_markers(std::move(notes), logs, rate);
  // The message is only evaluated when the check fails, so `error()` isn't asked of a good result.
  // After a failure the test goes on with an empty list.
  EXPECT_TRUE(made) << made.error().full_text();
  return made ? std::move(*made) : ClipMarkers{};
}

TEST(ClipMarkers, NotesNamedPerKindInTimeOrderInResolvesColours) {
  Note whole = timed("note", 0, 0, "whole file");
  // A note on the whole file has no moment: it gives no marker and isn't counted in `left_out`
  // either.
  whole.at_ms.reset();
  const std::vector<Note> notes = {
      timed("flag", 5000, 1, "late flag", "bob@example.com", "Red"),
      timed("note", 2000, 9, "second at two", "cy"),
      whole,
      timed("clip", 100, 0, "a clip", "", "Purple"),
      timed("note", 2000, 3, "first at two"),
      timed("weird", 3000, 0, "other kind", "ann@example.com", ""),
      timed("flag", 1000, 0, "early flag", "ann@example.com", "Orange\r\n"),
      timed("clip", 4000, 0, "odd colour", "", "Mauve"),
  };
  // Numbers are given per kind after sorting, so "late flag", first in the input, becomes Flag 02.
  // At 25 fps, 100 ms is 2.5 frames and rounds to 3. The two notes at 2000 ms are ordered by
  // creation, 3 before 9. An unknown kind counts as a note, Blue without a colour of its own, and
  // an empty author adds no brackets.
  const std::vector<Row> expected = {
      {3, "Purple", "Clip 01", "a clip"},
      {25, "Red", "Flag 01", "early flag (ann)"},  // no Resolve colour: its kind's
      {50, "Green", "Note 01", "first at two (ann)"},
      {50, "Green", "Note 02", "second at two (cy)"},
      {75, "Blue", "Note 03", "other kind (ann)"},
      {100, "Purple", "Clip 02", "odd colour"},
      {125, "Red", "Flag 02", "late flag (bob)"},
  };
  const ClipMarkers made = made_of(notes, {}, k_pal);
  EXPECT_EQ(rows_of(made), expected);
  EXPECT_EQ(made.left_out, 0u);
}

TEST(ClipMarkers, CountWithMoreDigitsPastNinetyNine) {
  std::vector<Note> notes;
  // At 25 fps, 0 to 99 ms cover only frames 0 to 2, so this also shows that markers sharing a
  // frame are not merged.
  for (std::uint64_t i = 0; i < 100; ++i) notes.push_back(timed("flag", i, 0, "f"));
  const ClipMarkers made = made_of(notes, {}, {25, 1});
  ASSERT_EQ(made.markers.size(), 100u);
  // Names are padded to two digits, and a third appears only once the count needs it.
  EXPECT_EQ(made.markers[8].name, "Flag 09");
  EXPECT_EQ(made.markers[99].name, "Flag 100");
}

TEST(ClipMarkers, UnmarkedReviewNotesNotShownElsewhereComeLastInYellow) {
  const std::vector<Log> logs = {
      log_of("ann@example.com",
             {entry(3000, 2, "shown", false, "note:1"), entry(2000, 5, "later", false)}),
      log_of("bob@example.com", {entry(2000, 4, "earlier", false), entry(0, 0, "start", false)}),
  };
  // Entries of both logs are merged before numbering: at 2000 ms, bob's was created at 4 and ann's
  // at 5, so bob's comes first. 2000 ms at 30000/1001 is 59.94 frames, hence 60. The entry already
  // shown uses up no number.
  const std::vector<Row> expected = {
      {0, "Yellow", "Review 001", "start (bob)"},
      {60, "Yellow", "Review 002", "earlier (bob)"},
      {60, "Yellow", "Review 003", "later (ann)"},
  };
  EXPECT_EQ(rows_of(made_of({}, logs, k_ntsc)), expected);
}

TEST(ClipMarkers, MarkedReviewNotesAreRedFlagsNumberedAmongTheClipsFlags) {
  const std::vector<Log> logs = {
      log_of("bob@example.com", {entry(2000, 7, "focus", true), entry(1000, 1, "plain", false),
                                 entry(500, 1, "shown", true, "note:9")})};
  const std::vector<Note> notes = {
      timed("flag", 5000, 0, "workspace flag", "ann@example.com", "Red")};
  // The marked entry at 2000 ms comes before the workspace flag at 5000 ms and takes Flag 01. The
  // list as a whole isn't in frame order: the review marker at frame 25 still follows the flag at
  // 125. Being marked doesn't bring back an entry that is shown elsewhere.
  const std::vector<Row> expected = {
      {50, "Red", "Flag 01", "focus (bob)"},
      {125, "Red", "Flag 02", "workspace flag (ann)"},
      {25, "Yellow", "Review 001", "plain (bob)"},
  };
  EXPECT_EQ(rows_of(made_of(notes, logs, k_pal)), expected);
}

TEST(ClipMarkers, FramesRoundToTheNearestHalvesUpAndWhatDoesNotFitIsLeftOut) {
  struct Case {
    std::uint64_t ms;
    RateFraction rate;
    std::optional<std::int64_t> frame;  // none: left out
  };
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The frame is ms × numerator / (denominator × 1000), rounded. 20 ms at 25 fps is exactly 0.5
  // and gives 1, while 19 ms is 0.475 and gives 0. A zero denominator leaves the note out instead
  // of failing the call.
  const Case cases[] = {
      {1000, k_ntsc, 30},
      {20, k_pal, 1},  // half a frame goes up
      {19, k_pal, 0},
      {0, k_pal, 0},
      {60000, k_ntsc, 1798},
      {3600000, {24000, 1001}, 86314},
      {1234, {60000, 1000}, 74},
      {std::uint64_t{1} << 46, {60000, 1001}, 4217906743916},
      {most, {60000, 1000}, 1106804644422573097},  // wider than 64 bits on the way
      {most, {600000, 1000}, std::nullopt},        // fits 64 bits unsigned, not a project's frame
      {most, {60000, 1}, std::nullopt},            // beyond 64 bits
      {1000, {25000, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const ClipMarkers made = made_of({timed("note", c.ms, 0, "n")}, {}, c.rate);
    EXPECT_EQ(made.left_out, c.frame ? 0u : 1u);
    // This must stop the case when the count is wrong, because `markers[0]` is read next.
    ASSERT_EQ(made.markers.size(), c.frame ? 1u : 0u);
    if (c.frame) {
      EXPECT_EQ(made.markers[0].frame, *c.frame);
    }
  }
}

TEST(ClipMarkers, NotesTooFarIntoTheClipAreLeftOutAndTheRestKeepTheirNames) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Note> notes = {timed("flag", most, 0, "far flag"),
                                   timed("flag", 1000, 0, "near flag"),
                                   timed("note", most - 1, 0, "far note")};
  // At 60000 frames a second each millisecond is 60 frames, so 2000 ms is frame 120000 while the
  // largest times pass 64 bits.
  const std::vector<Log> logs = {log_of(
      "bob@example.com",
      {entry(2000, 0, "near review", false), entry(most, 0, "far review", false),
       entry(most, 0, "far marked", true), entry(most, 0, "far but shown", false, "note:1")})};
  const ClipMarkers made = made_of(notes, logs, {60000, 1});
  // The far flag, far note, far review and far marked entry. The far one already shown as a note
  // is not counted, as it would get no marker anyway.
  EXPECT_EQ(made.left_out, 4u);
  const std::vector<Row> expected = {
      {60000, "Green", "Flag 01", "near flag (ann)"},
      {120000, "Yellow", "Review 001", "near review (bob)"},
  };
  EXPECT_EQ(rows_of(made), expected);
}

TEST(RateFraction, NtscRatesGoOver1001AndOthersOver1000) {
  struct Case {
    double rate;
    RateFraction fraction;
  };
  // 29.97 lies about 0.00003 from 30000/1001 and is taken as that rate. 59.94 lies about 0.00006
  // from 60000/1001 and stays 59940/1000. A negative rate becomes 0, and one too large stops at
  // the greatest 64-bit numerator.
  const Case cases[] = {
      {29.97, {30000, 1001}},
      {59.94005994, {60000, 1001}},
      {59.94, {59940, 1000}},
      {25, {25000, 1000}},
      {24, {24000, 1000}},
      {23.976, {24000, 1001}},
      {30000.0 / 1001.0, {30000, 1001}},
      {30, {30000, 1000}},
      {12.5, {12500, 1000}},
      {-1, {0, 1000}},
      {1e30, {18446744073709551615u, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(rate_fraction(c.rate), c.fraction);
  }
}

// The notes the check-out reads: the project's readable ones, each under its document's id.
TEST(ClipMarkerNotes, AreTheProjectsReadableNotesSorted) {
  auto doc = [](std::string id, std::string body) {
    server::Doc d;
    d.id = std::move(id);
    d.body = std::move(body);
    return d;
  };
  // Left out of p1: notes of another project or of none, ids that don't start with "note:", a
  // negative or fractional `atMs`, a key given twice, a null text and an empty body. Unknown
  // fields and trailing space do no harm, and an `id` inside the body doesn't replace the
  // document's.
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
  for (const Note& note : review::collect_notes(docs, std::string("p1"))) ids.push_back(note.id);
  // The array form, which gives no name here, comes first, then the names in order. Under the name
  // A, the note without a time precedes the one at 9, although it was created later.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"note:array", "note:a1", "note:a2", "note:b", "note:extra"}));
  // In the array form the fields go by position: project, share document, path.
  const auto array_form = review::collect_notes(docs, std::string("p1"))[0];
  EXPECT_EQ(array_form.doc_id, "share:1:2");
  EXPECT_EQ(array_form.path, "a.mov");

  ids.clear();
  // No project means the notes that name none, not the notes of every project.
  for (const Note& note : review::collect_notes(docs, std::nullopt)) ids.push_back(note.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"note:lib"}));
}

}  // namespace
}  // namespace montaro::checkout::clip_markers_tests
