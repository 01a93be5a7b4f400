#pragma once
// One clip's notes and review notes as the Resolve clip markers the check-out puts on it, at the
// clip's own frame rate. Pure.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/resolve/clip_marker_writer.hpp"
#include "app/review/review_log.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "base/error.hpp"

namespace montaro::checkout {

// A clip's frame rate as a fraction: over 1001 for the NTSC rates (29.97 is 30000/1001), over
// 1000 otherwise (25 is 25000/1000).
struct RateFraction {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1000;
  bool operator==(const RateFraction&) const = default;
};
RateFraction rate_fraction(double rate);

struct ClipMarkers {
  std::vector<resolve::ClipMarker> markers;
  // Notes too far into the clip for a frame a project can hold, left off the clip.
  std::size_t left_out = 0;
};

// The markers of `notes` (the clip's workspace notes) with the flags of the logs' marked review
// notes after them, then the logs' other review notes. A note whose frame doesn't fit is left out
// and the rest keep their names: moments sort in frame order, so it is the last of its kind. A
// colour Resolve has no name for takes its kind's.
base::Result<ClipMarkers> clip_markers(std::vector<review::Note> notes,
                                       std::span<const review::Log> logs, RateFraction rate);

}  // namespace montaro::checkout
