#pragma once
// The runtime's two pools as executors, for a part that runs on its threads without owning them
// (the transfer engine). Such a part stops before the runtime joins its threads.

#include "app/runtime/runtime.hpp"
#include "base/executors.hpp"

namespace montaro::runtime {

base::Executors executors(Runtime& runtime);

}  // namespace montaro::runtime
