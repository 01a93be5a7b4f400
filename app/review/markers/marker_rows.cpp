/*
 * Turns notes and review entries into marker rows sorted by moment and numbered in that order.
 * `collect_review_entries` and `review_markers` split the same logs by the marked flag, so an
 * entry goes through one or the other, and an entry already shown through neither. `note_markers`
 * and `review_markers` both sort first and number second, then build each row in `marker_row`,
 * which finds the frame and the comment. One row whose frame doesn't fit fails the whole call.
 */
#include "app/review/markers/marker_rows.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "app/review/markers/frames.hpp"

namespace montaro::review {
namespace {

std::string_view short_author(std::string_view author) {
  // Without an "@", `find` gives `npos` and the whole author is kept; "@example.com" gives an
  // empty view, which `marker_comment` treats as no author.
  return author.substr(0, author.find('@'));
}

std::string marker_comment(std::string_view text, std::string_view author) {
  const std::string_view who = short_author(author);
  if (who.empty()) return std::string(text);
  return fmt::format("{} ({})", text, who);
}

bool is_exported_entry(const Entry& entry, bool marked) {
  return entry.marked == marked && !entry.shown;
}

// Builds the row, or fails with the marker's name when its frame doesn't fit.
base::Result<MarkerRow> marker_row(std::string color, std::string name, std::uint64_t at_ms,
                                   std::string_view text, std::string_view author,
                                   std::uint64_t numerator, std::uint64_t denominator) {
  const std::optional<std::uint64_t> frame = frame_at(at_ms, numerator, denominator);
  // `name` is still whole here: it is moved from only once the frame is known, so the failure can
  // quote it.
  if (!frame) return base::fail(too_far_for_a_marker(name));
  return MarkerRow{std::move(color), std::move(name), *frame, marker_comment(text, author)};
}

}  // namespace

std::string too_far_for_a_marker(std::string_view name) {
  return fmt::format("{} lies too far into the clip for a marker at this frame rate.", name);
}

std::vector<Note> collect_review_entries(std::span<const Log> logs) {
  std::vector<Note> out;
  for (const Log& log : logs) {
    for (const Entry& entry : log.notes) {
      if (!is_exported_entry(entry, true)) continue;
      Note note;
      note.at_ms = entry.at_ms;
      note.text = entry.text;
      note.created_ms = entry.created_ms;
      note.name = log.name;
      note.author = log.author;
      note.kind = "flag";
      note.color = "Red";
      out.push_back(std::move(note));
    }
  }
  return out;
}

base::Result<std::vector<MarkerRow>> note_markers(std::span<const Note> notes,
                                                  std::uint64_t numerator,
                                                  std::uint64_t denominator) {
  std::vector<const Note*> timed;
  for (const Note& note : notes) {
    if (note.at_ms) timed.push_back(&note);
  }
  // `at_ms` can be dereferenced here and below since notes without one were left out above. Notes
  // equal in both keys stay in the order given.
  std::stable_sort(timed.begin(), timed.end(), [](const Note* a, const Note* b) {
    if (*a->at_ms != *b->at_ms) return *a->at_ms < *b->at_ms;
    return a->created_ms < b->created_ms;
  });
  int flags = 0;
  int clips = 0;
  int others = 0;
  std::vector<MarkerRow> rows;
  rows.reserve(timed.size());
  for (const Note* note : timed) {
    std::string name;
    // Kinds are matched exactly, so "Flag" counts among the others. Each counter runs on its own:
    // flag, clip, flag gives "Flag 01", "Clip 01", "Flag 02". Two digits is a least width, so the
    // hundredth becomes "Note 100".
    if (note->kind == "flag")
      name = fmt::format("Flag {:02}", ++flags);
    else if (note->kind == "clip")
      name = fmt::format("Clip {:02}", ++clips);
    else
      name = fmt::format("Note {:02}", ++others);
    MONTARO_TRY(auto row, marker_row(note->color, std::move(name), *note->at_ms, note->text,
                                     note->author, numerator, denominator));
    rows.push_back(std::move(row));
  }
  return rows;
}

base::Result<std::vector<MarkerRow>> review_markers(std::span<const Log> logs,
                                                    std::uint64_t numerator,
                                                    std::uint64_t denominator) {
  struct Taken {
    const Entry* entry;
    const Log* log;
  };
  // Each entry is kept with its log because the author stands on the log, and the sort mixes
  // entries of different logs.
  std::vector<Taken> taken;
  for (const Log& log : logs) {
    for (const Entry& entry : log.notes) {
      if (is_exported_entry(entry, false)) taken.push_back({&entry, &log});
    }
  }
  std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
    if (a.entry->at_ms != b.entry->at_ms) return a.entry->at_ms < b.entry->at_ms;
    return a.entry->created_ms < b.entry->created_ms;
  });
  std::vector<MarkerRow> rows;
  rows.reserve(taken.size());
  std::size_t number = 0;
  for (const Taken& t : taken) {
    MONTARO_TRY(auto row,
                marker_row("Yellow", fmt::format("Review {:03}", ++number), t.entry->at_ms,
                           t.entry->text, t.log->author, numerator, denominator));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace montaro::review
