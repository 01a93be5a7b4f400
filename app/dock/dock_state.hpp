#pragma once
// What the dock page polls once a second: the link and recording state, the flag buttons, and the
// newest flags and Twitch clips with where each stands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/obs/dock_link.hpp"
#include "app/obs/recordings.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::dock {

struct DockState {
  bool enabled = false;
  bool connected = false;
  std::optional<std::string> error;
  bool recording = false;
  bool streaming = false;
  std::optional<std::string> file;  // the file name only
  std::optional<std::int64_t> file_start;
  std::uint32_t flags = 0;
  std::uint32_t stream_flags = 0;
  std::optional<std::string> last;
  std::vector<obs::DockButton> buttons;
  std::vector<obs::DockRecentItem> recent;
  std::optional<std::string> twitch;
  std::int64_t now = 0;
  bool operator==(const DockState&) const = default;
};
constexpr auto json_record(const DockState*) {
  using S = DockState;
  return json::record<S>(
      "DockState", json::field("enabled", &S::enabled), json::field("connected", &S::connected),
      json::field("error", &S::error), json::field("recording", &S::recording),
      json::field("streaming", &S::streaming), json::field("file", &S::file),
      json::field("fileStart", &S::file_start), json::field("flags", &S::flags),
      json::field("streamFlags", &S::stream_flags), json::field("last", &S::last),
      json::field("buttons", &S::buttons), json::field("recent", &S::recent),
      json::field("twitch", &S::twitch), json::field("now", &S::now));
}

inline constexpr std::int64_t k_recent_flags = 12;
inline constexpr std::size_t k_recent_clips = 8;
inline constexpr std::size_t k_recent_items = 15;

// The newest flags (newest first) and all clips (oldest first, as stored) as one list, newest
// first, at most 15 long.
std::vector<obs::DockRecentItem> recent_items(const std::vector<obs::ObsFlag>& flags,
                                              const std::vector<twitch::TwitchClip>& clips);

// Never fails: flags or clips that can't be read are left out of `recent`.
DockState dock_state(core::AppState& state);

}  // namespace montaro::dock
