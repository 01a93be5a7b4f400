/*
 * Words the activity entries for saved notes and cards from the record passed in, without storing
 * anything. The functions for changed records give none when there is nothing to tell. Titles and
 * note texts are cut by first_line_title.
 */
#include "app/review/workflow/note_activity.hpp"

#include "app/review/workflow/note_text.hpp"
#include "app/review/workflow/offset_text.hpp"

namespace montaro::review {

namespace {

// A status other than "done" or "doing", an empty one included, reads as "To do".
std::string_view column_label(std::string_view status) {
  if (status == "done") return "Done";
  if (status == "doing") return "Doing";
  return "To do";
}

}  // namespace

std::string new_note_entry(const Note& note) {
  std::string entry = note.kind == "flag" ? "Flagged " : "Noted on ";
  entry += note.name;
  // Presence is tested, not the value, so a note at 0 ms still gets its time.
  if (note.at_ms) entry += " at " + format_offset(*note.at_ms);
  return entry + ": " + first_line_title(note.text);
}

std::optional<std::string> changed_note_entry(const Note& note, std::string_view email) {
  // An empty `done_by` matches an empty `email`; an absent one matches nobody.
  if (!note.done || !note.done_by || *note.done_by != email) return std::nullopt;
  return "Done: " + first_line_title(note.text) + " on " + note.name;
}

std::string new_card_entry(const Task& card) {
  return "Added to the board: " + first_line_title(card.title);
}

std::optional<std::string> changed_card_entry(const Task& card, std::string_view stored_status) {
  if (card.status == stored_status) return std::nullopt;
  return "Moved to " + std::string(column_label(card.status)) + ": " + first_line_title(card.title);
}

}  // namespace montaro::review
