#pragma once
// The embedded player: at most one clip playing in the process, in a surface over the review
// window's page, driven by the page's player commands and followed by the `player-state` event.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/window_shell.hpp"
#include "app/review/player/clip_picture.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::review::player {

inline constexpr std::string_view k_no_clip_playing = "No clip is playing.";
inline constexpr std::string_view k_review_window_closed = "The review window isn't open.";
inline constexpr std::string_view k_not_an_action = "not a player action";
inline constexpr std::string_view k_which_track = "which track?";
inline constexpr std::string_view k_mpv_did_not_start = "mpv didn't start.";

// A clip already admitted by the review check, opened in a new player.
struct PlayerOpening {
  std::filesystem::path file;
  core::PageRect rect;
  std::vector<double> volumes;  // one per sound track
  double start_ms = 0;
  // Set after the player's own options; tests give a sound file to write to.
  std::vector<std::pair<std::string, std::string>> extra_options = {};
  // What the clip's preparation found; the mix depends on it.
  ClipPicture picture = ClipPicture::unknown;
};

// Runs the review check on `file`, then opens it, replacing the open player.
base::Status open_player(core::App& app, core::AppState& state, const std::string& file,
                         const core::PageRect& rect, const std::vector<double>& volumes,
                         double start_ms);
// The same for a file the check has admitted: closes the open player, then opens this one.
base::Status open_checked_player(core::App& app, const PlayerOpening& opening);

// Closes the open player, if any; its state thread ends on its own once the library is down.
void close_player(core::App& app);

base::Status place_player(core::App& app, const core::PageRect& rect);

struct PlayerAction {
  std::string what;
  double value = 0;
  std::optional<std::uint32_t> track = {};
  std::optional<std::vector<double>> volumes = {};
};
base::Status player_do(const PlayerAction& action);

// The library's text for the property, none when it has none or the name holds a zero byte.
base::Result<std::optional<std::string>> player_get(const std::string& name);

// Whether a player is open now.
bool player_open_now();

}  // namespace montaro::review::player
