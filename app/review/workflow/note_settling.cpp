/*
 * Prepares notes and cards for saving. The settle functions check the page's values and normalise
 * them in place. A start function fills in the members of a new item, while a keep function copies
 * them from the stored item over what the page sent. No state is held between calls.
 */
#include "app/review/workflow/note_settling.hpp"

#include <algorithm>
#include <cmath>

#include "app/review/workflow/note_text.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"

namespace montaro::review {

namespace {

constexpr std::string_view k_card_deleted = "That card was deleted.";

// Kinds are compared exactly, so "Flag" gets Blue like any other unknown kind.
std::string default_colour(std::string_view kind) {
  if (kind == "flag") return "Red";
  if (kind == "clip") return "Purple";
  return "Blue";
}

// Also true for empty text, since all_of holds over no characters; an assignee of "" is therefore
// cleared.
bool only_white_space(std::string_view text) {
  const std::u32string chars = base::to_utf32(text);
  return std::ranges::all_of(chars, base::is_white_space);
}

}  // namespace

base::Error card_deleted_error() { return base::Error(std::string(k_card_deleted)); }

bool is_item_id(std::string_view id, std::string_view prefix) { return id.starts_with(prefix); }

base::Status settle_page_note(Note& note) {
  MONTARO_TRY(note.text, check_note_text(note.text));
  if (!is_marker_colour(note.color)) note.color = default_colour(note.kind);
  if (note.kind != "flag" && note.kind != "clip") note.kind = "note";
  // Checked last, so a note refused here may already have its text, colour and kind replaced.
  if (note.doc_id.empty() || note.path.empty()) return base::fail(std::string(k_note_needs_file));
  return {};
}

base::Status settle_page_card(Task& card) {
  MONTARO_TRY(card.title, check_note_text(card.title));
  if (card.status != "todo" && card.status != "doing" && card.status != "done")
    card.status = "todo";
  // An assignee with other characters is kept as typed, outer spaces included.
  if (card.assignee && only_white_space(*card.assignee)) card.assignee.reset();
  return {};
}

// The project stays as it arrives, whereas keep_stored_note replaces it.
void start_note(Note& note, const std::string& email, std::int64_t now_ms) {
  note.author = email;
  note.created_ms = now_ms;
  note.done = false;
  note.done_by.reset();
}

void keep_stored_note(Note& note, const Note& stored, const std::string& email) {
  note.author = stored.author;
  note.created_ms = stored.created_ms;
  note.project = stored.project;
  // The page decides done, but its done_by is overwritten or cleared in each branch.
  if (!note.done)
    note.done_by.reset();
  else if (stored.done)
    note.done_by = stored.done_by;
  else
    note.done_by = email;
}

double new_card_order(std::span<const Task> place_cards, std::string_view status) {
  // Starting from 0 makes negative orders irrelevant: -4 and -0.5 still give 1, while 3 and 7.5
  // give 8.5.
  double highest = 0.0;
  for (const Task& card : place_cards) {
    if (card.status == status && !std::isnan(card.order)) highest = std::max(highest, card.order);
  }
  return highest + 1.0;
}

void start_card(Task& card, const std::string& email, std::int64_t now_ms, double order) {
  card.author = email;
  card.created_ms = now_ms;
  card.order = order;
}

// Order and status are not copied, so the changed card's own values stand and it can move.
void keep_stored_card(Task& card, const Task& stored) {
  card.author = stored.author;
  card.created_ms = stored.created_ms;
  card.project = stored.project;
}

}  // namespace montaro::review
