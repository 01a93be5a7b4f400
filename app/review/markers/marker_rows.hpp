#pragma once
// Markers made from a clip's notes and review notes, each at a frame of a chosen rate: the marker
// file and the check-out's clip markers both start from these rows.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/review_log.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "base/error.hpp"

namespace montaro::review {

// "{} lies too far into the clip for a marker at this frame rate.", with the marker's name.
std::string too_far_for_a_marker(std::string_view name);

struct MarkerRow {
  std::string color;  // a Resolve colour name as the note gave it
  std::string name;   // "Note 01", "Flag 02", "Clip 01", "Review 001", …
  std::uint64_t frame = 0;
  std::string comment;  // the text, then the short author in brackets when known
  bool operator==(const MarkerRow&) const = default;
};

// The marked review notes not yet shown by a workspace note, as red flag notes, log by log.
std::vector<Note> collect_review_entries(std::span<const Log> logs);

// The notes with a moment, by moment then creation (stably), named per kind in that order. Fails
// when a note's frame doesn't fit 64 bits.
base::Result<std::vector<MarkerRow>> note_markers(std::span<const Note> notes,
                                                  std::uint64_t numerator,
                                                  std::uint64_t denominator);
// The unmarked review notes not shown by a workspace note, yellow, "Review 001" on, by moment then
// creation (stably). Fails as `note_markers` does.
base::Result<std::vector<MarkerRow>> review_markers(std::span<const Log> logs,
                                                    std::uint64_t numerator,
                                                    std::uint64_t denominator);

}  // namespace montaro::review
