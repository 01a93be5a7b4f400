#pragma once
// What the settings page shows of the OBS link: its settings, the buttons, the link and
// recording state, the flags not yet notes and the dock link. The password itself never leaves.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/obs/bindings.hpp"
#include "app/obs/dock_link.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

struct ObsStatus {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string hotkey;  // the first flag button's key, "" when it has none or it can't be had
  std::vector<Binding> keys;
  std::vector<std::pair<std::uint32_t, std::string>> key_errors;  // (0-based button, message)
  bool keys_paused = false;
  bool has_password = false;
  bool connected = false;
  std::optional<std::string> version;
  bool recording = false;
  bool streaming = false;
  std::optional<std::string> file;
  std::uint32_t flags_this_recording = 0;
  std::uint32_t flags_this_stream = 0;
  std::optional<std::string> error;
  std::vector<std::pair<std::string, std::uint32_t>> waiting;  // (file, flags not yet notes)
  std::optional<std::string> last_flag;
  DockInfo dock;
};
constexpr auto json_record(const ObsStatus*) {
  using S = ObsStatus;
  return json::record<S>(
      "ObsStatus", json::field("enabled", &S::enabled), json::field("port", &S::port),
      json::field("hotkey", &S::hotkey), json::field("keys", &S::keys),
      json::field("keyErrors", &S::key_errors), json::field("keysPaused", &S::keys_paused),
      json::field("hasPassword", &S::has_password), json::field("connected", &S::connected),
      json::field("version", &S::version), json::field("recording", &S::recording),
      json::field("streaming", &S::streaming), json::field("file", &S::file),
      json::field("flagsThisRecording", &S::flags_this_recording),
      json::field("flagsThisStream", &S::flags_this_stream), json::field("error", &S::error),
      json::field("waiting", &S::waiting), json::field("lastFlag", &S::last_flag),
      json::field("dock", &S::dock));
}

// Fails only when the flags waiting to become notes can't be counted.
base::Result<ObsStatus> obs_status(core::AppState& state);

}  // namespace montaro::obs
