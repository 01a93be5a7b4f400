// The export's steps apart from the service and the disk.

#include "app/review/markers/marker_export.hpp"

#include <gtest/gtest.h>

#include "app/review/markers/testing/marker_notes.hpp"

namespace montaro::review {
namespace {

using testing::marker_note;
using testing::review_entry;

const FrameRate k_rate_25 = *find_frame_rate("25");

TEST(MarkerExport, NotesOfTheFileWithAMoment) {
  std::vector<Note> notes = testing::golden_notes();
  // The two added notes differ from the file asked for, one in its doc and one in the letter case
  // of its path, so neither may come through.
  notes.push_back(marker_note("note", 1, "other share", "", "", 0));
  notes.back().doc_id = "share:7:abd";
  notes.push_back(
      marker_note("note", 1, "path differs in case", "", "", 0, false, "day 1/A001_C002.mov"));
  auto texts = [](const std::vector<Note>& kept) {
    std::vector<std::string> out;
    for (const Note& n : kept) out.push_back(n.text);
    return out;
  };
  // The order is that of the input, not of time: "Too dark | fix" at 1234 ms stands before "Start"
  // at 0. The texts are still raw, with their "|" and CR LF, since cleaning comes later.
  const std::vector<std::string> open = {"Too dark | fix", "Start", "Clip: the jump",
                                         "Colour\r\n002  001      V     C        ",
                                         "Flag on the note's moment"};
  EXPECT_EQ(texts(notes_of_file(notes, testing::k_marker_doc, testing::k_marker_path, false)),
            open);
  std::vector<std::string> with_done = open;
  // The done note returns to its own place, fourth in the list, and is not added at the end.
  with_done.insert(with_done.begin() + 3, "Fixed\r\nline two");
  EXPECT_EQ(texts(notes_of_file(notes, testing::k_marker_doc, testing::k_marker_path, true)),
            with_done);
}

TEST(MarkerExport, ReviewChoices) {
  EXPECT_EQ(review_choice(std::nullopt), ReviewChoice::none);
  EXPECT_EQ(review_choice("all"), ReviewChoice::all);
  EXPECT_EQ(review_choice("marked"), ReviewChoice::marked);
  // The match is exact, so other letter case and stray spaces mean none.
  for (const char* other : {"All", " all", "", "none", "marked "})
    EXPECT_EQ(review_choice(std::string(other)), ReviewChoice::none) << other;

  // Stands first in the list, so the checks below on element 0 would meet it if it were not
  // removed.
  Log unreadable;
  unreadable.unreadable = true;
  unreadable.name = "placeholder";
  // Each call takes its logs by value and edits its own copy, so the same list serves all three
  // choices.
  const std::vector<Log> logs = {unreadable, testing::golden_log()};
  EXPECT_TRUE(logs_to_export(logs, ReviewChoice::none).empty());
  const std::vector<Log> all = logs_to_export(logs, ReviewChoice::all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].notes.size(), 5u);
  const std::vector<Log> marked = logs_to_export(logs, ReviewChoice::marked);
  // Of the five entries in the log, two are marked; the choice thins the entries but keeps the
  // log.
  ASSERT_EQ(marked.size(), 1u);
  ASSERT_EQ(marked[0].notes.size(), 2u);
  // With no workspace notes passed in, each row must come from a marked entry, and so must be
  // named as a flag.
  auto plan = plan_markers({}, marked, testing::k_marker_path, k_rate_25);
  ASSERT_TRUE(plan);
  for (const MarkerRow& row : plan->rows) EXPECT_TRUE(row.name.starts_with("Flag ")) << row.name;
}

TEST(MarkerExport, FlagsAndNotesNamedInTimeOrderAndNotesFirstOnAFrame) {
  // At 25 fps these fall on frames 25, 50 and 75.
  const std::vector<Note> notes = {marker_note("flag", 1000, "f1", "Red", "", 0),
                                   marker_note("note", 2000, "n1", "Blue", "", 0),
                                   marker_note("flag", 3000, "f2", "Red", "", 0)};
  Log log = testing::golden_log();
  // The entries are out of time order on purpose of the sort: 2000 ms is frame 50, the same as n1,
  // and 1500 ms is (75000 + 1000) / 2000 = frame 38. The last is tied to "note:1" and must give no
  // row.
  log.notes = {review_entry(2000, "same frame as n1", false, std::nullopt, 0),
               review_entry(1500, "marked", true, std::nullopt, 0),
               review_entry(100, "shown", false, "note:1", 0)};
  auto plan = plan_markers(notes, std::vector<Log>{log}, testing::k_marker_path, k_rate_25);
  ASSERT_TRUE(plan);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const MarkerRow& row : plan->rows) rows.emplace_back(row.name, row.color);
  // The marked entry at frame 38 takes Flag 02 and pushes f2 to Flag 03, so numbers follow time
  // across both sources. On frame 50 the note stands before the review row.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Flag 01", "Red"},
                                                                    {"Flag 02", "Red"},
                                                                    {"Note 01", "Blue"},
                                                                    {"Review 001", "Yellow"},
                                                                    {"Flag 03", "Red"}}));
  // A review entry's comment ends with its author in brackets.
  EXPECT_EQ(plan->rows[1].comment, "marked (cat)");
}

TEST(MarkerExport, NothingWithATime) {
  auto plan = plan_markers({}, {}, "a/b.mov", k_rate_25);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "No notes or flags with a time on this file yet.");
  // A log can hold entries and still give no marker: its one entry here is tied to a note and is
  // left out.
  Log shown_only = testing::golden_log();
  shown_only.notes = {review_entry(1, "x", false, "note:1", 0)};
  EXPECT_FALSE(plan_markers({}, std::vector<Log>{shown_only}, "a/b.mov", k_rate_25));
}

TEST(MarkerExport, ClipNameFileNameAndTitle) {
  struct Case {
    std::vector<Note> notes;
    std::vector<Log> logs;
    std::string path;
    std::string clip, file, title;
  };
  // The name differs from those of the notes and the path, so each case shows which source was
  // used.
  Log cat = testing::golden_log();
  cat.name = "From the log.mxf";
  Note note = marker_note("note", 1, "", "", "", 0);
  auto named = [&](std::string name) {
    Note n = note;
    n.name = std::move(name);
    return n;
  };
  // The first note's name wins even when it is empty; neither log nor path is asked then. File
  // name and title part ways: the first is built from the stem, where "..." leaves ".." and ends
  // as "Untitled", while the title keeps the whole name and only passes through edl_text. In the
  // last case "|", CR and LF become "-" in the file name but "/" and two spaces in the title.
  const Case cases[] = {
      {{named("A001_C002.mov")},
       {cat},
       "x/y.mov",
       "A001_C002.mov",
       "A001_C002 markers.edl",
       "A001_C002.mov notes"},
      {{},
       {cat},
       "x/y.mov",
       "From the log.mxf",
       "From the log markers.edl",
       "From the log.mxf notes"},
      {{named("")}, {}, "x/y.mov", "", "Untitled markers.edl", "notes"},
      {{named("???.mov")}, {}, "p", "???.mov", "--- markers.edl", "???.mov notes"},
      {{named("...")}, {}, "p", "...", "Untitled markers.edl", "... notes"},
      {{named("CON.mov")}, {}, "p", "CON.mov", "CON_ markers.edl", "CON.mov notes"},
      {{named(std::string("a\0b.mov", 7))},
       {},
       "p",
       std::string("a\0b.mov", 7),
       "a-b markers.edl",
       "a b.mov notes"},
      {{named("a|b\r\n.mov")}, {}, "p", "a|b\r\n.mov", "a-b-- markers.edl", "a/b  .mov notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    std::vector<Log> logs = c.logs;
    auto plan = plan_markers(c.notes, logs, c.path, k_rate_25);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->clip_name, c.clip);
    EXPECT_EQ(plan->file_name, c.file);
    EXPECT_EQ(plan->title, c.title);
  }
  // A log's name serves when no workspace note is on the file.
  Log review_only = cat;
  // An unmarked entry, so the log feeds a review row; the name must still be the log's and not
  // "B.mov" from the path.
  review_only.notes = {review_entry(5, "r", false, std::nullopt, 0)};
  auto from_log = plan_markers({}, std::vector<Log>{review_only}, "Day 2/B.mov", k_rate_25);
  ASSERT_TRUE(from_log);
  EXPECT_EQ(from_log->clip_name, "From the log.mxf");
}

TEST(MarkerExport, ClipStems) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Only the last extension goes, and a dot in first place does not start one: ".hidden.mov" loses
  // ".mov" and ".hidden" stays whole. Folders are dropped before the dot is looked for.
  const Case cases[] = {
      {"A001_C002.mov", "A001_C002"},
      {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},
      {".hidden.mov", ".hidden"},
      {"..", ".."},
      {".", "."},
      {"no extension", "no extension"},
      {"dir/sub/clip.mxf", "clip"},
      {"", ""},
      {"trailing.", "trailing"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_stem(c.name), c.stem) << c.name;
}

TEST(MarkerExport, ActivityText) {
  // One marker takes the singular, and larger counts are written without a thousands separator.
  EXPECT_EQ(export_activity_text(1, "A.mov", "25"), "Exported 1 marker for A.mov (25 fps)");
  EXPECT_EQ(export_activity_text(3, "A.mov", "29.97"), "Exported 3 markers for A.mov (29.97 fps)");
  EXPECT_EQ(export_activity_text(1000, "B", "60"), "Exported 1000 markers for B (60 fps)");
}

}  // namespace
}  // namespace montaro::review
