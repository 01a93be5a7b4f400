#pragma once
// The background update checker: 3 s after the transfer engine starts, then 1,800 s after each
// check ends or at once when woken. A failed check changes nothing and says nothing; a found
// version that changed is told to the windows with `update-changed`.

#include <functional>
#include <optional>

#include "app/runtime/timers.hpp"
#include "app/updater/update_manifest.hpp"
#include "app/updater/update_state.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}
namespace montaro::runtime {
class Runtime;
}

namespace montaro::updater {

inline constexpr std::chrono::seconds k_first_check_after{3};
inline constexpr std::chrono::seconds k_check_every{1800};

// What the checker uses from outside: its timers (whose clock a check's start is noted in), the
// state it leaves its findings in, the check itself (blocking, run on the blocking pool) and the
// announcement of a changed version.
struct CheckerParts {
  runtime::Timers& timers;
  UpdateState& state;
  std::function<base::Result<std::optional<FoundUpdate>>()> check;
  std::function<void()> changed;
};

void start_update_checker(runtime::Runtime& runtime, CheckerParts parts);

// The program's checker: the app's timers, the process's update state, `updater_for` and the
// check over HTTPS, and `update-changed` to every window. Started once the engine runs.
void update_check_task(core::App& app);

}  // namespace montaro::updater
