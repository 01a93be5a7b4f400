/*
 * Pins the exact wording of the activity entries and the cases that write none. The tests build
 * notes and cards in memory and reuse one record, changing only the fields a case is about.
 */
#include "app/review/workflow/note_activity.hpp"

#include <gtest/gtest.h>

namespace montaro::review {
namespace {

TEST(NoteActivity, NewNotes) {
  Note note;
  note.name = "A001.MOV";
  note.text = "Too dark\nsecond line";
  note.kind = "note";
  EXPECT_EQ(new_note_entry(note), "Noted on A001.MOV: Too dark");
  note.kind = "flag";
  // 83,400 ms is 1 minute and 23.4 seconds, hence "1:23.4".
  note.at_ms = 83'400;
  EXPECT_EQ(new_note_entry(note), "Flagged A001.MOV at 1:23.4: Too dark");
  // A kind other than "flag" takes the "Noted on" wording. 3,725,000 ms is 1 hour, 2 minutes and 5
  // seconds, hence "1:02:05".
  note.kind = "clip";
  note.at_ms = 3'725'000;
  EXPECT_EQ(new_note_entry(note), "Noted on A001.MOV at 1:02:05: Too dark");
}

TEST(NoteActivity, ChangedNotesTellOnlyOwnTicks) {
  Note note;
  note.name = "b.wav";
  note.text = "Hum";
  struct Case {
    bool done;
    std::optional<std::string> done_by;
    std::string email;
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {true, "bob@example.com", "bob@example.com", "Done: Hum on b.wav"},
      {true, "ann@example.com", "bob@example.com", std::nullopt},
      {true, "", "", "Done: Hum on b.wav"},  // no address here, none in the note
      {true, std::nullopt, "", std::nullopt},
      {false, std::nullopt, "bob@example.com", std::nullopt},
  };
  // Both fields are set for each row, so nothing is left over from the row before.
  for (const Case& c : cases) {
    note.done = c.done;
    note.done_by = c.done_by;
    EXPECT_EQ(changed_note_entry(note, c.email), c.entry);
  }
}

TEST(NoteActivity, Cards) {
  Task card;
  // The first line ends before the carriage return, which would otherwise stay in the entry.
  card.title = "Grade reel 2\r\nthen export";
  EXPECT_EQ(new_card_entry(card), "Added to the board: Grade reel 2");
  struct Case {
    const char* status;
    const char* stored;
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {"done", "todo", "Moved to Done: Grade reel 2"},
      {"doing", "done", "Moved to Doing: Grade reel 2"},
      {"todo", "Doing", "Moved to To do: Grade reel 2"},
      {"todo", "todo", std::nullopt},
  };
  for (const Case& c : cases) {
    card.status = c.status;
    EXPECT_EQ(changed_card_entry(card, c.stored), c.entry);
  }
}

}  // namespace
}  // namespace montaro::review
