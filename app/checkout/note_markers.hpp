#pragma once
// Notes and review notes as the markers of one clip: named, coloured and placed on a frame of
// the clip at its frame rate. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/checkout/review_notes.hpp"

namespace montaro::checkout {

struct MarkerRow {
  std::string colour;       // a Resolve marker colour name
  std::string name;         // "Flag 01", "Note 02", "Clip 01", "Review 001"
  std::uint64_t frame = 0;  // from the clip's first frame
  std::string text;
  bool operator==(const MarkerRow&) const = default;
};

// The frame of `ms` milliseconds at `numerator`/`denominator` frames a second, to the nearest
// frame with halves up: (2 × ms × n + 1000 × d) / (2000 × d), wherever that fits 64 bits, and the
// largest frame beyond (0 for a zero denominator).
std::uint64_t marker_frame(std::uint64_t ms, std::uint64_t numerator, std::uint64_t denominator);

// The text of a marker: the note's text, then the part of the author before its first "@" in
// brackets, unless that part is empty.
std::string marker_text(std::string_view text, std::string_view author);

// The notes with a time, by time and then creation time, each named after its kind ("Flag ",
// "Clip ", else "Note ") with its count among that kind, two digits at least, in its own colour.
std::vector<MarkerRow> note_markers(const std::vector<Note>& notes, std::uint64_t numerator,
                                    std::uint64_t denominator);

// The unmarked review notes not shown among the workspace's notes, by time and then creation
// time, as yellow markers "Review 001" onwards with their log's author.
std::vector<MarkerRow> review_markers(const std::vector<Log>& logs, std::uint64_t numerator,
                                      std::uint64_t denominator);

}  // namespace montaro::checkout
