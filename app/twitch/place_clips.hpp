#pragma once
// Placing the stored clips on the recordings that hold their moments, as "clip" notes of the
// shared folder that holds each recording; a clip that can't be placed yet keeps its reason.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/obs/recordings.hpp"
#include "app/twitch/twitch_clips.hpp"

namespace montaro::core {
class App;
}

namespace montaro::twitch {

inline constexpr std::string_view k_no_stream_reason =
    "Not made during a stream Montaro saw this PC's OBS send.";
inline constexpr std::string_view k_no_recording_reason =
    "No recording on this PC covers this moment of the stream. If you streamed without "
    "recording, choose the stream's video in Settings › Recording once you've downloaded it.";

// Where a clip's note goes, worked out from the runs and recordings alone.
struct ClipPlacement {
  std::string file;
  std::int64_t offset_ms = 0;
  bool exact = false;
  bool starts_before = false;  // begins before the recording; placed at its start
  bool operator==(const ClipPlacement&) const = default;
};
// The placement, or the reason there is none (the no-stream or no-recording sentence).
base::Expected<ClipPlacement, std::string> find_clip_placement(
    const TwitchClip& clip, const std::vector<StreamRun>& runs,
    const std::vector<obs::RecFile>& recordings);

// The note's text: "Twitch clip \"{title}\" by {creator} ({s} s)" and the sentences that apply.
std::string clip_note_text(const TwitchClip& clip, const ClipPlacement& placement);

// One sweep over every stored clip, serialised with any other by the clip placing lock; reports
// nothing back. Ends at once when this PC isn't signed in to the service.
boost::asio::awaitable<void> place_clip(core::App& app);

}  // namespace montaro::twitch
