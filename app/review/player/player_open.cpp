// Opening and closing the one player of the process.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/review/player/mix_tracks.hpp"
#include "app/review/player/player.hpp"
#include "app/review/player/player_instance.hpp"
#include "app/review/player/player_limits.hpp"
#include "app/review/review_session.hpp"
#include "app/review/review_window.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::review::player {
namespace {

struct ObservedProperty {
  const char* name;
  int format;  // the library's format number
};
// The reply number of each is its index.
constexpr std::array k_observed{
    ObservedProperty{"time-pos", 5},     ObservedProperty{"pause", 3},
    ObservedProperty{"duration", 5},     ObservedProperty{"speed", 5},
    ObservedProperty{"video-params", 0},
};

std::string library_text(const MpvApi& api, int status) {
  const char* text = api.error_string(status);
  return base::lossy_utf8(text == nullptr ? "" : text, base::Lossy::each_maximal_part);
}

std::optional<MpvVersion> version_of(const MpvApi& api, mpv_handle* handle) {
  char* text = api.get_property_string(handle, "mpv-version");
  if (text == nullptr) return std::nullopt;
  const auto version = parse_mpv_version(text);
  api.free(text);
  return version;
}

// Options in order, each of which must be accepted.
base::Status set_options(const MpvApi& api, mpv_handle* handle,
                         const std::vector<std::pair<std::string, std::string>>& options) {
  for (const auto& [name, value] : options) {
    MONTARO_TRY(const std::string c_name, to_c_text(name));
    MONTARO_TRY(const std::string c_value, to_c_text(value));
    const int status = api.set_option_string(handle, c_name.c_str(), c_value.c_str());
    if (status < 0) return base::fail("mpv option " + name + ": " + library_text(api, status));
  }
  return {};
}

base::Status observe(const MpvInstance& mpv) {
  for (std::size_t i = 0; i < k_observed.size(); ++i) {
    const int status =
        mpv.api().observe_property(mpv.handle(), i, k_observed[i].name, k_observed[i].format);
    if (status < 0) return base::fail(library_text(mpv.api(), status));
  }
  return {};
}

// Set once a player with a picture ran on the x11 output: the GPU output refused this display.
std::atomic<bool>& gpu_output_refused() {
  static std::atomic<bool> refused{false};
  return refused;
}

// From the library on; any failure ends the instance when `mpv` lets go of it.
base::Result<OpenPlayer> start_player(core::App& app, const PlayerOpening& opening,
                                      std::optional<std::uint64_t> surface) {
  MONTARO_TRY(const MpvApi api, load_mpv(&app));
  mpv_handle* handle = api.create();
  if (handle == nullptr) return base::fail(std::string(k_mpv_did_not_start));
  auto mpv = std::make_shared<MpvInstance>(api, handle);
  const MpvForms& forms = mpv_forms(version_of(api, handle));
  auto options = player_options(forms, surface, gpu_output_refused().load());
  options.insert(options.end(), opening.extra_options.begin(), opening.extra_options.end());
  MONTARO_TRY_VOID(set_options(api, handle, options));
  if (const int status = api.initialize(handle); status < 0)
    return base::fail(library_text(api, status));
  MONTARO_TRY_VOID(mix_tracks(api, handle, opening.volumes, opening.picture));
  MONTARO_TRY_VOID(observe(*mpv));
  // A negative start counts from the end of the clip in the library; the page means the start.
  const double start = clamp_value(opening.start_ms / 1000, 0, k_max_seconds);
  MONTARO_TRY_VOID(run_mpv_command(api, handle, load_words(forms, opening.file.string(), start)));
  auto sink = std::make_shared<StateSink>();
  sink->app = &app;
  return OpenPlayer{opening.file,    std::move(mpv),  surface,        &forms,
                    opening.volumes, opening.picture, std::move(sink)};
}

void install_window_closer() {
  static std::once_flag once;
  std::call_once(once, [] { set_review_window_closer(close_player); });
}

}  // namespace

CurrentPlayer& current_player() {
  static CurrentPlayer player;
  return player;
}

bool player_open_now() {
  std::lock_guard lock(current_player().mutex);
  return current_player().player.has_value();
}

base::Status open_player(core::App& app, core::AppState& state, const std::string& file,
                         const core::PageRect& rect, const std::vector<double>& volumes,
                         double start_ms) {
  MONTARO_TRY(auto admitted, review_clip_check(state, state.data_folder(), file));
  const ClipPicture picture = clip_picture(state, admitted);
  return open_checked_player(
      app, PlayerOpening{std::move(admitted), rect, volumes, start_ms, {}, picture});
}

base::Status open_checked_player(core::App& app, const PlayerOpening& opening) {
  install_window_closer();
  close_player(app);
  auto window = app.shell().window("review");
  if (!window) return base::fail(std::string(k_review_window_closed));
  core::PageRect rect = surface_rect(opening.rect);
  rect.width = std::max(rect.width, 1);
  rect.height = std::max(rect.height, 1);
  MONTARO_TRY(const auto surface, app.shell().create_player_surface(*window, rect));
  auto started = start_player(app, opening, surface);
  if (!started) {
    if (surface) app.shell().destroy_player_surface(*surface);
    return base::fail(std::move(started).error());
  }
  start_state_thread(started->mpv, started->sink);
  std::lock_guard lock(current_player().mutex);
  current_player().player = std::move(*started);
  return {};
}

void close_player(core::App& app) {
  std::optional<OpenPlayer> taken;
  {
    std::lock_guard lock(current_player().mutex);
    taken.swap(current_player().player);
  }
  if (!taken) return;
  {
    std::lock_guard lock(taken->sink->mutex);
    taken->sink->app = nullptr;
  }
  const MpvInstance& mpv = *taken->mpv;
  if (taken->surface) {
    char* output = mpv.api().get_property_string(mpv.handle(), "current-vo");
    if (output != nullptr && std::strcmp(output, "x11") == 0) gpu_output_refused() = true;
    if (output != nullptr) mpv.api().free(output);
  }
  (void)run_mpv_command(mpv.api(), mpv.handle(), {"quit"});
  mpv.api().wakeup(mpv.handle());
  const auto surface = taken->surface;
  const auto down = mpv.down();
  taken.reset();
  // The library's picture output still uses its window while it shuts down, and an X error on a
  // window that is gone then ends the process; the state thread lets go at the quit it just saw.
  if (surface) down.wait();
  if (surface) app.shell().destroy_player_surface(*surface);
}

}  // namespace montaro::review::player
