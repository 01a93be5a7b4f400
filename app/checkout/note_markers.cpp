/*
 * Turns timed notes and review notes into marker rows for one clip. Both builders collect pointers
 * to the entries that qualify, sort them by time and number them in that order, then leave the
 * frame and the text to the same two helpers.
 */
#include "app/checkout/note_markers.hpp"

#include <algorithm>
#include <limits>

namespace montaro::checkout {
namespace {

// 128 bits wide, because milliseconds times the numerator may not fit 64.
__extension__ typedef unsigned __int128 WideFrame;

// The count with zeros in front up to `width` digits.
std::string padded(std::uint64_t count, std::size_t width) {
  std::string digits = std::to_string(count);
  // Pads but never cuts: with width 2, 7 gives "07" and 123 stays "123".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Keeps the log beside its entry because the author is stored on the log. Both pointers lead into
// the caller's logs.
struct TimedReview {
  const Entry* entry;
  const Log* log;
};

}  // namespace

std::uint64_t marker_frame(std::uint64_t ms, std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return 0;
  const WideFrame d = denominator;
  // Adding half the divisor rounds to nearest: 500 ms at 25/1 is 12.5 frames, and (25000 + 1000) /
  // 2000 gives 13.
  const WideFrame frame = (2 * WideFrame(ms) * numerator + 1000 * d) / (2000 * d);
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  return frame > largest ? largest : static_cast<std::uint64_t>(frame);
}

std::string marker_text(std::string_view text, std::string_view author) {
  // Without an "@", find returns npos and the whole author is kept.
  const std::string_view short_author = author.substr(0, author.find('@'));
  if (short_author.empty()) return std::string(text);
  std::string out(text);
  out += " (";
  out += short_author;
  out += ')';
  return out;
}

std::vector<MarkerRow> note_markers(const std::vector<Note>& notes, std::uint64_t numerator,
                                    std::uint64_t denominator) {
  std::vector<const Note*> timed;
  for (const Note& note : notes) {
    if (note.at_ms) timed.push_back(&note);
  }
  // Stable, so notes equal in both times keep their given order and their numbers.
  std::stable_sort(timed.begin(), timed.end(), [](const Note* a, const Note* b) {
    if (*a->at_ms != *b->at_ms) return *a->at_ms < *b->at_ms;
    return a->created_ms < b->created_ms;
  });
  // Counted after sorting, so a flag, a clip and a flag become "Flag 01", "Clip 01", "Flag 02".
  std::uint64_t flags = 0, clips = 0, others = 0;
  std::vector<MarkerRow> rows;
  rows.reserve(timed.size());
  for (const Note* note : timed) {
    std::string name;
    if (note->kind == "flag") {
      name = "Flag " + padded(++flags, 2);
    } else if (note->kind == "clip") {
      name = "Clip " + padded(++clips, 2);
    } else {
      name = "Note " + padded(++others, 2);
    }
    rows.push_back({note->color, std::move(name),
                    marker_frame(*note->at_ms, numerator, denominator),
                    marker_text(note->text, note->author)});
  }
  return rows;
}

std::vector<MarkerRow> review_markers(const std::vector<Log>& logs, std::uint64_t numerator,
                                      std::uint64_t denominator) {
  std::vector<TimedReview> timed;
  for (const Log& log : logs) {
    for (const Entry& entry : log.notes) {
      if (!entry.marked && !entry.shown) timed.push_back({&entry, &log});
    }
  }
  std::stable_sort(timed.begin(), timed.end(), [](const TimedReview& a, const TimedReview& b) {
    if (a.entry->at_ms != b.entry->at_ms) return a.entry->at_ms < b.entry->at_ms;
    return a.entry->created_ms < b.entry->created_ms;
  });
  std::vector<MarkerRow> rows;
  rows.reserve(timed.size());
  // One count runs through all logs together, not one for each author.
  std::uint64_t count = 0;
  for (const TimedReview& review : timed) {
    rows.push_back({"Yellow", "Review " + padded(++count, 3),
                    marker_frame(review.entry->at_ms, numerator, denominator),
                    marker_text(review.entry->text, review.log->author)});
  }
  return rows;
}

}  // namespace montaro::checkout
