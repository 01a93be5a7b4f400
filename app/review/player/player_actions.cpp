// What the page asks of the open player: placing its surface, the transport and the mix, and
// reading a property. Each holds the player's lock for its whole library call.

#include <array>
#include <functional>

#include "app/core/app.hpp"
#include "app/review/player/mix_tracks.hpp"
#include "app/review/player/player.hpp"
#include "app/review/player/player_instance.hpp"
#include "app/review/player/player_limits.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::review::player {
namespace {

base::Status no_clip() { return base::fail(std::string(k_no_clip_playing)); }

base::Status set_property(OpenPlayer& player, std::string_view name, std::string_view value) {
  return set_mpv_property(player.mpv->api(), player.mpv->handle(), name, value);
}

base::Status command(OpenPlayer& player, const std::vector<std::string>& words) {
  return run_mpv_command(player.mpv->api(), player.mpv->handle(), words);
}

base::Status play(OpenPlayer& player, const PlayerAction&) {
  return set_property(player, "pause", "no");
}

base::Status pause(OpenPlayer& player, const PlayerAction&) {
  return set_property(player, "pause", "yes");
}

// A value of 0 or not a number ends up as the lowest speed, because clamp_value turns the latter
// into 0 before it applies the range.
base::Status speed(OpenPlayer& player, const PlayerAction& action) {
  return set_property(player, "speed",
                      three_decimals(clamp_value(action.value, k_min_speed, k_max_speed)));
}

base::Status seek(OpenPlayer& player, const PlayerAction& action) {
  // The page counts in milliseconds and the library in seconds, so 1500 is sent as "1.500". A
  // negative position becomes the start of the clip.
  const double seconds = clamp_value(action.value / 1000, 0, k_max_seconds);
  return command(player, {"seek", three_decimals(seconds), "absolute+exact"});
}

// Only the sign of the value counts: -3 still steps one frame back, while 0 steps forward.
base::Status frame(OpenPlayer& player, const PlayerAction& action) {
  return command(player, {action.value < 0 ? "frame-back-step" : "frame-step"});
}

// The library takes no level change inside the mix filter while it plays, so the whole filter
// goes again with the one level changed; the complex graph stays as it is.
base::Status volume(OpenPlayer& player, const PlayerAction& action) {
  // Tracks count from 1. Zero is refused before the subtraction below, where it would wrap round
  // to a huge index; with two tracks, 1 and 2 pass and 3 fails.
  if (!action.track || *action.track == 0 || *action.track > player.volumes.size())
    return base::fail(std::string(k_which_track));
  // The change is made on a copy, so a filter the library refuses leaves the stored levels
  // matching what is still playing.
  std::vector<double> volumes = player.volumes;
  volumes[*action.track - 1] = clamp_value(action.value, 0, k_max_volume);
  MONTARO_TRY_VOID(set_property(player, "af", mix_graphs(volumes).filter));
  player.volumes = std::move(volumes);
  return {};
}

base::Status mix(OpenPlayer& player, const PlayerAction& action) {
  // A request without volumes succeeds and leaves the mix alone.
  if (!action.volumes) return {};
  MONTARO_TRY_VOID(
      mix_tracks(player.mpv->api(), player.mpv->handle(), *action.volumes, player.picture));
  // Stored only after the library took the mix. An empty list doesn't replace the stored levels,
  // since `volume` checks its track number against their count and would then refuse every track.
  if (!action.volumes->empty()) player.volumes = *action.volumes;
  return {};
}

struct ActionRow {
  std::string_view what;
  base::Status (*run)(OpenPlayer&, const PlayerAction&);
};
// player_do looks the page's word up here by exact match, so a new action needs a function of this
// signature and a row.
constexpr std::array k_actions{
    ActionRow{"play", play}, ActionRow{"pause", pause}, ActionRow{"speed", speed},
    ActionRow{"seek", seek}, ActionRow{"frame", frame}, ActionRow{"volume", volume},
    ActionRow{"mix", mix},
};

}  // namespace

base::Status place_player(core::App& app, const core::PageRect& rect) {
  std::lock_guard lock(current_player().mutex);
  auto& player = current_player().player;
  if (!player) return no_clip();
  // A player without a surface has nothing to move, and the call still succeeds.
  if (player->surface) app.shell().place_player_surface(*player->surface, surface_rect(rect));
  return {};
}

base::Status player_do(const PlayerAction& action) {
  std::lock_guard lock(current_player().mutex);
  // A reference into the shared slot, valid only while the lock is held: close_player empties the
  // slot under the same mutex.
  auto& player = current_player().player;
  if (!player) return no_clip();
  for (const ActionRow& row : k_actions)
    if (row.what == action.what) return row.run(*player, action);
  return base::fail(std::string(k_not_an_action));
}

base::Result<std::optional<std::string>> player_get(const std::string& name) {
  std::lock_guard lock(current_player().mutex);
  auto& player = current_player().player;
  if (!player) return base::fail(std::string(k_no_clip_playing));
  const auto c_name = to_c_text(name);
  // A name that can't be passed as C text is answered like a property without a value, not as a
  // failure.
  if (!c_name) return std::optional<std::string>();
  const MpvApi& api = player->mpv->api();
  char* text = api.get_property_string(player->mpv->handle(), c_name->c_str());
  if (text == nullptr) return std::optional<std::string>();
  // Copied before the release below: the library allocated the text, and it has to go back through
  // the library's own free.
  std::string value = base::lossy_utf8(text, base::Lossy::each_maximal_part);
  api.free(text);
  return std::optional<std::string>(std::move(value));
}

}  // namespace montaro::review::player
