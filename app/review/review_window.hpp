#pragma once
// The review window: making a checked clip the one under review and bringing its window up, what
// the window's going away sets off, and the files its page reads from this PC.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/review/review_session.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
class Window;
enum class WindowEvent;
}  // namespace montaro::core

namespace montaro::review {

inline constexpr std::string_view k_review_changed = "review-changed";

// After every check of the clip passed: flushes the review activity of the clip before, makes
// this one the clip under review, brings the review window forward (making it when there is none,
// behind the program in front when MONTARO_BACKGROUND asks so) and tells every window. A window
// that can't be made or an event that can't be emitted costs nothing: the session is begun.
void open_review(core::App& app, core::AppState& state, ReviewSession session);

// The review window's handler: its destruction writes the pending review activity, then runs the
// closer. The session stays as it was.
void on_review_window_event(core::App& app, core::Window& window, core::WindowEvent event);

// What else goes when the review window is destroyed: the embedded player, whose layer sits above
// this one and installs its close here. The last one installed counts.
void set_review_window_closer(std::function<void(core::App&)> closer);

// The most a file read whole for the review window may hold: hours of waveform bytes, far below
// the size of the footage they are made from.
inline constexpr std::uint64_t k_review_file_limit = std::uint64_t{256} << 20;

// The bytes of a file the review window may read, following no link: the clip itself, or a file
// below the review cache reached without a link on the way. Anything else is "That file isn't
// part of this review."; a file that can't be read, the system's words for why (a file over
// `k_review_file_limit` as too large).
base::Result<std::string> read_review_file(core::AppState& state,
                                           const std::filesystem::path& data_folder,
                                           const std::string& file);

// The transcript key of a sound track of the clip: the clip's own key for tracks 0 and 1, then
// that key with "t" and the track's number, so the first track shares the clip's transcript.
std::string review_transcript_key(const ReviewSession& clip, std::uint32_t track);

}  // namespace montaro::review
