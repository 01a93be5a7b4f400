#pragma once
// What saving takes from the page and what the program settles itself, for notes and cards: the
// checks of the page's values, the defaults that replace values outside their domains, and the
// members a change keeps from the stored document.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/review/workflow/marker_colours.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::string_view k_not_a_note = "That is not a note.";
inline constexpr std::string_view k_not_a_card = "That is not a card.";
inline constexpr std::string_view k_note_deleted = "That note was deleted.";
inline constexpr std::string_view k_note_needs_file = "A note belongs to a file.";

// "That card was deleted.": the stored card is gone or this PC can't read it.
base::Error card_deleted_error();

// An id a change may name: at least the prefix ("note:" or "task:") and starting with it.
bool is_item_id(std::string_view id, std::string_view prefix);

// The page's values of a note, in the order of their checks: the text (trimmed), the colour (a
// name outside the 16 takes the default of the kind as sent), the kind ("note" unless "flag" or
// "clip"), then the file it belongs to. Stops at the first failure.
base::Status settle_page_note(Note& note);
// The page's values of a card: the title (trimmed), the status ("todo" unless "doing" or "done")
// and the assignee (none when only white space).
base::Status settle_page_card(Task& card);

// A new note: written by `email` (empty when unknown) at `now_ms`, not done.
void start_note(Note& note, const std::string& email, std::int64_t now_ms);
// A changed note keeps who wrote it, when and where; done keeps an earlier ticker, else names
// `email`.
void keep_stored_note(Note& note, const Note& stored, const std::string& email);

// The order of a new card: one past the largest among `place_cards` of its status, counting from
// 0, so 1 in an empty column.
double new_card_order(std::span<const Task> place_cards, std::string_view status);
// A new card: written by `email` at `now_ms`, at `order`.
void start_card(Task& card, const std::string& email, std::int64_t now_ms, double order);
// A changed card keeps who wrote it, when and where.
void keep_stored_card(Task& card, const Task& stored);

}  // namespace montaro::review
