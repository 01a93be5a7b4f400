/*
 * Gathers one reply for the dock page by reading in turn the settings, a copy of the link state,
 * the button bindings and, under one database lock, the flags and clips. The reads are separate
 * steps, so the parts may be moments apart. Flags and clips are turned into one common item type,
 * merged by creation time in milliseconds and cut to length. That merging works on plain vectors
 * and needs no database.
 */
#include "app/dock/dock_state.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"

namespace montaro::dock {
namespace {

// Keeps the last part of the path, so "/v/dir/b.mkv" becomes "b.mkv" and the page never gets the
// folders. No path stays no name.
std::optional<std::string> file_name(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return base::path_text(core::file_name_text(*path));
}

obs::DockRecentItem flag_item(const obs::ObsFlag& flag) {
  obs::DockRecentItem item;
  item.kind = "flag";
  item.text = flag.label;
  item.color = flag.color;
  // Clamped before the cast: a negative time such as -40 would otherwise wrap to a huge unsigned
  // number.
  item.at = static_cast<std::uint64_t>(std::max<std::int64_t>(flag.at_ms, 0));
  item.file = file_name(flag.file);
  // Flags store seconds and clips milliseconds; both must be in milliseconds for the sort in
  // recent_items, so 5 becomes 5000.
  item.when = flag.created * 1000;
  item.placed = flag.note_id.has_value();
  // The order of the cases matters: a flag with a note usually still has its file, and testing the
  // file first would report it as waiting.
  if (flag.note_id) {
    item.state = "added to the recording's notes";
  } else if (flag.file) {
    item.state = "waiting: share the recording's folder in a project";
  } else if (flag.stream_start) {
    item.state = "on the stream: choose its video in Montaro once you've downloaded it";
  } else {
    item.state = "added when the recording stops";
  }
  return item;
}

obs::DockRecentItem clip_item(const twitch::TwitchClip& clip) {
  obs::DockRecentItem item;
  item.kind = "clip";
  item.text = fmt::format("{} (clipped by {})", clip.title, clip.creator);
  item.color = "Purple";
  // Without a note time `at` stays unset, which differs from 0; a negative time becomes 0, as for
  // flags.
  if (clip.note_at) item.at = static_cast<std::uint64_t>(std::max<std::int64_t>(*clip.note_at, 0));
  item.file = file_name(clip.note_file);
  item.when = clip.created_ms;
  item.placed = clip.note_id.has_value();
  if (!clip.note_id) {
    // A stored reason is shown as it is; a clip with neither note nor reason is simply waiting.
    item.state = clip.reason.value_or("waiting");
  } else if (clip.note_exact) {
    item.state = "added to the recording's notes";
  } else {
    item.state = "added to the recording's notes (approximate time)";
  }
  return item;
}

std::vector<obs::DockButton> dock_buttons(const std::vector<obs::Binding>& bindings) {
  std::vector<obs::DockButton> buttons;
  for (const obs::Binding& b : bindings) {
    // The size before the push plus one numbers the buttons from 1, in the order of the bindings.
    buttons.push_back({buttons.size() + 1, b.label, b.color, b.key, b.action});
  }
  return buttons;
}

}  // namespace

std::vector<obs::DockRecentItem> recent_items(const std::vector<obs::ObsFlag>& flags,
                                              const std::vector<twitch::TwitchClip>& clips) {
  std::vector<obs::DockRecentItem> items;
  for (const obs::ObsFlag& flag : flags) items.push_back(flag_item(flag));
  // Clips come oldest first, so the newest eight are at the end: with 10 clips this is 2, and the
  // loop takes indexes 9 down to 2. The comparison keeps the unsigned subtraction from wrapping
  // when there are fewer.
  const std::size_t first_clip = clips.size() > k_recent_clips ? clips.size() - k_recent_clips : 0;
  for (std::size_t i = clips.size(); i > first_clip; --i) items.push_back(clip_item(clips[i - 1]));
  // Stable, so at equal times flags stay ahead of clips and each kind keeps its own order.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.when > b.when; });
  if (items.size() > k_recent_items) items.resize(k_recent_items);
  return items;
}

DockState dock_state(core::AppState& state) {
  DockState reply;
  reply.enabled = obs::obs_settings(state).enabled;
  {
    // A copy, so moving texts out of it leaves the shared link state untouched.
    obs::ObsState link = obs::copy_obs_state(state);
    reply.connected = link.connected;
    reply.error = std::move(link.error);
    reply.recording = link.recording;
    reply.streaming = link.streaming;
    reply.file = file_name(link.file);
    reply.file_start = link.file_start;
    reply.flags = link.flags_this_recording;
    reply.stream_flags = link.flags_this_stream;
    reply.last = std::move(link.last_flag);
  }
  reply.buttons = dock_buttons(obs::load_bindings(state));
  std::vector<obs::ObsFlag> flags;
  std::vector<twitch::TwitchClip> clips;
  {
    // One hold for both reads; a failed one leaves its part of the list out.
    auto connection = state.lock_database();
    auto query =
        connection->db.query(std::string("SELECT ") + std::string(obs::k_obs_flag_columns) +
                                 " FROM obs_flags ORDER BY id DESC LIMIT ?1",
                             k_recent_flags);
    if (query) {
      auto rows = obs::query_obs_flags(*query);
      if (rows) flags = std::move(*rows);
    }
    // Reads all stored clips; recent_items picks the newest of them.
    auto stored = twitch::load_twitch_clips(*connection);
    if (stored) clips = std::move(*stored);
  }
  reply.recent = recent_items(flags, clips);
  // The login name is reported only while an access setting is stored, so a name left behind
  // without one isn't shown.
  if (core::get_setting(state, "twitch_access"))
    reply.twitch = core::get_setting(state, "twitch_login");
  reply.now = base::unix_ms(state.services().clock);
  return reply;
}

}  // namespace montaro::dock
