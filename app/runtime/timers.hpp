#pragma once
// The program's timers (base/timers.hpp): logic asks for them through `Timers` instead of
// making real ones, so tests run the waits in virtual time.

#include <memory>

#include "base/timers.hpp"

namespace montaro::runtime {

class Runtime;

using base::Timer;
using base::Timers;

// Real timers on the runtime's task context; `done` runs on a task worker.
std::unique_ptr<Timers> runtime_timers(Runtime& runtime);

}  // namespace montaro::runtime
