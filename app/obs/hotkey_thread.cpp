/*
 * Swaps the global keys an application state holds for a new set and turns each key that failed
 * into a message for its button. The set lives with its mutex in the state's services, so each
 * call replaces what the last one left.
 */
#include "app/obs/hotkey_thread.hpp"

#include <mutex>

#include "app/core/adapted_texts.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "base/fill.hpp"
#include "platform/global_keys.hpp"

namespace montaro::obs {

namespace {

// The one set of global keys of an application state.
struct HotkeySlot {
  // Held for the whole replacement, so two calls can't mix their keys.
  std::mutex mutex;
  platform::GlobalKeys keys;
};

std::string key_message(const platform::KeyError& error, const std::string& key) {
  switch (error.problem) {
    case platform::KeyProblem::taken:
      return base::fill(core::k_key_already_used, {key});
    case platform::KeyProblem::no_display:
      return std::string(core::k_keys_need_display);
    case platform::KeyProblem::for_consoles:
      return base::fill(core::k_key_for_consoles, {key});
    case platform::KeyProblem::bad_key:
    case platform::KeyProblem::not_started:
      break;
  }
  // For a bad key or a thread that didn't start, the platform's own message is passed on.
  return error.message;
}

}  // namespace

HotkeyErrors start_hotkey_thread(core::AppState& state, const HotkeyRequests& requests,
                                 KeyPressSender presses) {
  std::vector<platform::KeyRequest> keys;
  for (const auto& [position, key] : requests) keys.push_back({position, key});
  HotkeySlot& slot = state.services().layer_state.get<HotkeySlot>();
  std::lock_guard lock(slot.mutex);
  platform::KeyPressSink sink;
  // With no keys the sink stays empty, so nothing holds on to the presses' receiver.
  if (!keys.empty()) sink = std::move(presses);
  HotkeyErrors errors;
  for (const platform::KeyError& error : slot.keys.replace(keys, std::move(sink))) {
    std::string key;
    for (const auto& request : keys) {
      // An error names only the position; the message needs the key's text.
      if (request.position == error.position) key = request.key;
    }
    errors.emplace_back(error.position, key_message(error, key));
  }
  return errors;
}

}  // namespace montaro::obs
