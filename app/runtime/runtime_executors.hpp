#pragma once
// The runtime's network context and blocking pool as executors, for the transfer engine: it runs
// on those threads without owning them and stops before the runtime joins them. Its links get the
// network context's one thread, apart from the task workers.

#include "app/runtime/runtime.hpp"
#include "base/executors.hpp"

namespace montaro::runtime {

base::Executors engine_executors(Runtime& runtime);

}  // namespace montaro::runtime
