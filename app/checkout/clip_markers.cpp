#include "app/checkout/clip_markers.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/review/markers/frames.hpp"
#include "app/review/markers/marker_rows.hpp"
#include "base/try.hpp"

namespace montaro::checkout {
namespace {

std::uint64_t saturated(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Whether the moment has a frame a project's marker can hold (a signed 64-bit frame).
bool has_frame(std::uint64_t at_ms, RateFraction rate) {
  const std::optional<std::uint64_t> frame =
      review::frame_at(at_ms, rate.numerator, rate.denominator);
  return frame && *frame <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// A note's colour as Resolve takes it. Notes are written with one of Resolve's colours; one that
// came with another (an older or a foreign writer) takes its kind's, so that one odd note can't
// keep every other note off the clips.
std::string resolve_colour(const review::MarkerRow& row) {
  if (resolve::clip_marker_entry({0, row.color, row.name, ""})) return row.color;
  if (row.name.starts_with("Flag ")) return "Red";
  if (row.name.starts_with("Clip ")) return "Purple";
  return "Blue";
}

void add_markers(const std::vector<review::MarkerRow>& rows,
                 std::vector<resolve::ClipMarker>& out) {
  for (const review::MarkerRow& row : rows) {
    out.push_back(
        {static_cast<std::int64_t>(row.frame), resolve_colour(row), row.name, row.comment});
  }
}

}  // namespace

RateFraction rate_fraction(double rate) {
  const double scaled = rate * 1001;
  const double nearest = std::round(scaled);
  const std::uint64_t whole = saturated(nearest);
  if (std::fabs(scaled - nearest) < 0.05 && whole % 1000 == 0 && rate != std::floor(rate)) {
    return {whole, 1001};
  }
  return {saturated(std::round(rate * 1000)), 1000};
}

base::Result<ClipMarkers> clip_markers(std::vector<review::Note> notes,
                                       std::span<const review::Log> logs, RateFraction rate) {
  ClipMarkers out;
  for (review::Note& flag : review::collect_review_entries(logs)) notes.push_back(std::move(flag));
  std::erase_if(notes, [&](const review::Note& note) {
    const bool left_out = note.at_ms && !has_frame(*note.at_ms, rate);
    out.left_out += left_out ? 1 : 0;
    return left_out;
  });
  std::vector<review::Log> placed(logs.begin(), logs.end());
  for (review::Log& log : placed) {
    std::erase_if(log.notes, [&](const review::Entry& entry) {
      // Marked ones came in as flags above and were counted there.
      const bool left_out = !has_frame(entry.at_ms, rate);
      out.left_out += left_out && !entry.marked && !entry.shown ? 1 : 0;
      return left_out;
    });
  }
  MONTARO_TRY(const auto note_rows, review::note_markers(notes, rate.numerator, rate.denominator));
  MONTARO_TRY(const auto review_rows,
              review::review_markers(placed, rate.numerator, rate.denominator));
  out.markers.reserve(note_rows.size() + review_rows.size());
  add_markers(note_rows, out.markers);
  add_markers(review_rows, out.markers);
  return out;
}

}  // namespace montaro::checkout
