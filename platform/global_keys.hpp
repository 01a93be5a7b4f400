#pragma once
// Keys that work while any program has the focus. One dedicated thread holds them; replacing the
// set stops that thread (releasing its keys) before a new one takes the new set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace montaro::platform {

struct KeyRequest {
  std::uint32_t position = 0;  // the button's 0-based place in its list
  std::string key;             // its key text
  bool operator==(const KeyRequest&) const = default;
};

enum class KeyProblem {
  bad_key,       // the key text doesn't parse
  taken,         // another program holds the key
  no_display,    // there is no X display to take keys from
  not_started,   // the key thread didn't report in time
  for_consoles,  // the X server turns the key into a console switch and never passes it on
};

struct KeyError {
  std::uint32_t position = 0;
  KeyProblem problem = KeyProblem::bad_key;
  // One sentence for the user; empty for `taken`, `no_display` and `for_consoles`, whose texts the
  // caller makes (they name the system the keys run on).
  std::string message;
};

// Called on the key thread with the position of each press; it must not block.
using KeyPressSink = std::function<void(std::uint32_t position)>;

class GlobalKeys {
 public:
  // Takes the X display the environment names now and keeps it for every later set of keys.
  GlobalKeys();
  ~GlobalKeys();  // stops the key thread
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  // Stops the running key thread and, for a non-empty list, starts one holding these keys; answers
  // the keys that could not be had. Blocks: run it on the blocking pool, one call at a time.
  std::vector<KeyError> replace(const std::vector<KeyRequest>& requests, KeyPressSink sink);

 private:
  struct Running;
  std::string display_;  // empty: there was none
  std::unique_ptr<Running> running_;
};

}  // namespace montaro::platform
