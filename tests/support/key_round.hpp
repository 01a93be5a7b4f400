#pragma once
// One key upkeep round of a test's core, waited for as a test waits: once, at the edge.

#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::test {

inline base::Result<key_material::KeyStatus> key_round(CommandCore& core,
                                                       const keys::WorkspaceUpkeep& upkeep) {
  return runtime::wait_for_coroutine(core.runtime,
                                     keys::key_upkeep(core.app, *core.t.state, upkeep));
}

}  // namespace montaro::test
