#pragma once
// The activity entries that saving notes ("noted") and cards ("board") writes: a new note or
// card, a note ticked off by this person, a card moved to another column. Other changes write
// none.

#include <optional>
#include <string>
#include <string_view>

#include "app/review/workflow/note_docs.hpp"

namespace montaro::review {

// "Flagged A001.MOV at 1:23.4: <first line>" or "Noted on A001.MOV: <first line>".
std::string new_note_entry(const Note& note);
// "Done: <first line> on <name>" whenever the saved note is done by `email`, else none.
std::optional<std::string> changed_note_entry(const Note& note, std::string_view email);

// "Added to the board: <first line>".
std::string new_card_entry(const Task& card);
// "Moved to Doing: <first line>" when the status differs from the stored one, else none.
std::optional<std::string> changed_card_entry(const Task& card, std::string_view stored_status);

}  // namespace montaro::review
