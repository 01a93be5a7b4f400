#pragma once
// The steps of exporting one clip's notes as a marker file, apart from the service and the disk:
// which notes and review notes go in, the markers in file order, the clip's name, the file's name
// and title, and the activity text.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/markers/frame_rates.hpp"
#include "app/review/markers/marker_rows.hpp"
#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::string_view k_nothing_to_export =
    "No notes or flags with a time on this file yet.";

// Which review notes join the workspace notes.
enum class ReviewChoice {
  none,    // no review notes
  all,     // everyone's
  marked,  // only the marked ones, which come out as flags
};
// "all" and "marked" exactly; anything else, or nothing, is none.
ReviewChoice review_choice(const std::optional<std::string>& review);

// The notes of one file (doc and path byte for byte) with a moment, done ones only when asked,
// in the given order.
std::vector<Note> notes_of_file(std::span<const Note> notes, std::string_view doc,
                                std::string_view path, bool include_done);
// The logs as the choice keeps them; a placeholder for an unreadable log holds nothing to export.
std::vector<Log> logs_to_export(std::vector<Log> logs, ReviewChoice choice);

struct MarkerPlan {
  std::vector<MarkerRow> rows;  // in file order
  std::string clip_name;
  std::string file_name;  // "{} markers.edl"
  std::string title;
};
// Fails with `k_nothing_to_export` when no marker is left, or when a frame doesn't fit.
base::Result<MarkerPlan> plan_markers(std::vector<Note> notes, std::span<const Log> logs,
                                      std::string_view path, const FrameRate& rate);

// The last path component without its last extension; ".name", "." and ".." are their own stem.
std::string clip_stem(std::string_view clip_name);
// "Exported 1 marker for A001.mov (25 fps)".
std::string export_activity_text(std::size_t markers, std::string_view clip_name,
                                 std::string_view rate_label);

}  // namespace montaro::review
