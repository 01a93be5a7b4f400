// The player's state thread: follows the library's events and tells every window.

#include <cstdint>
#include <thread>

#include "app/core/app.hpp"
#include "app/review/player/player_instance.hpp"
#include "app/review/player/player_state.hpp"

namespace montaro::review::player {
namespace {

// The library's event and property records, as its client header lays them out.
struct EventRecord {
  int event_id;
  int error;
  std::uint64_t reply_userdata;
  void* data;
};
struct PropertyRecord {
  const char* name;
  int format;
  void* data;
};

constexpr int k_event_shutdown = 1;
constexpr int k_event_file_loaded = 8;
constexpr int k_event_playback_restart = 21;
constexpr int k_event_property_change = 22;
constexpr int k_format_flag = 3;
constexpr int k_format_double = 5;

// Copies the values out, since the record belongs to the library and lasts only until the next
// wait; a property without a value leaves the last one standing.
void take_property(const PropertyRecord& property, PlayerState& state) {
  if (property.name == nullptr || property.data == nullptr) return;
  const std::string_view name(property.name);
  if (property.format == k_format_double) {
    const double value = *static_cast<const double*>(property.data);
    // The library counts in seconds, the payload in milliseconds: 1.5 becomes 1500.
    if (name == "time-pos") state.time_ms = value * 1000;
    if (name == "duration") state.duration_ms = value * 1000;
    if (name == "speed") state.speed = value;
  } else if (property.format == k_format_flag && name == "pause") {
    state.paused = *static_cast<const int*>(property.data) != 0;
  }
}

void send(StateSink& sink, const PlayerState& state) {
  // Held through the emit, so sink.app can't be changed under this mutex between the check and its
  // use.
  std::lock_guard lock(sink.mutex);
  if (sink.app == nullptr || sink.app->quitting()) return;
  (void)sink.app->shell().emit(k_player_state_event, player_state_json(state));
}

void follow(MpvHandle mpv, std::shared_ptr<StateSink> sink) {
  PlayerState current;
  PlayerState sent;
  // A second in the past, so the first change doesn't have to wait out the 30 ms gap.
  PlayerClock::time_point last_event = PlayerClock::now() - std::chrono::seconds(1);
  bool loaded = false;
  for (;;) {
    // The wait ends after 0.25 s even without an event, so a change held back by should_send still
    // goes out when the library falls silent.
    const auto* event =
        reinterpret_cast<const EventRecord*>(mpv->api().wait_event(mpv->handle(), 0.25));
    if (event->event_id == k_event_shutdown) return;
    if (event->event_id == k_event_property_change && event->data != nullptr)
      take_property(*static_cast<const PropertyRecord*>(event->data), current);
    // Ready once a loaded clip has shown its first frame; a file that fails never loads.
    if (event->event_id == k_event_file_loaded) loaded = true;
    // A seek restarts playback too, which changes nothing here: ready stays true once set.
    if (event->event_id == k_event_playback_restart && loaded) current.ready = true;
    const auto now = PlayerClock::now();
    if (!should_send(current, sent, now, last_event)) continue;
    send(*sink, current);
    sent = current;
    last_event = now;
  }
}

}  // namespace

// Nobody joins the thread: it holds its own mpv and sink until the shutdown event ends follow.
void start_state_thread(MpvHandle mpv, std::shared_ptr<StateSink> sink) {
  std::thread(follow, std::move(mpv), std::move(sink)).detach();
}

}  // namespace montaro::review::player
