#pragma once
// Storing this person's whole list of review notes on a clip as their review notes document,
// replacing the one before: only for a clip opened for review whose own notes were read in this
// run, the notes cleaned, checked and sorted first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/review_log.hpp"
#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::size_t k_max_review_notes = 10000;
inline constexpr std::size_t k_max_review_note_chars = 2000;  // code points, trimmed
inline constexpr std::size_t k_max_review_note_id_bytes = 64;

inline constexpr std::string_view k_clip_not_open = "That clip isn't open for review any more.";
inline constexpr std::string_view k_notes_not_loaded =
    "Your earlier notes on this clip haven't loaded, so nothing was saved over them. Open the clip "
    "again.";

// The notes kept, trimmed and in stored order: by atMs, then createdMs, otherwise as sent.
// Blank notes and ids of 0 or more than 64 bytes are dropped; a text too long fails the lot.
base::Result<std::vector<Entry>> clean_review_notes(std::vector<Entry> notes);

// Stores the log and answers how many notes it holds; `added` of them count towards the
// activity once stored. Blocks on service requests.
base::Result<std::uint64_t> save_review_notes(core::AppState& state, std::string_view doc,
                                              std::string_view path, std::vector<Entry> notes,
                                              std::uint64_t added);

}  // namespace montaro::review
