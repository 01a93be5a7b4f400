#pragma once
// For tests: one PC as a whole core with this build's key hooks and its key upkeep on timers of
// its own, signed in to a stand-in service through the commands.

#include <string>

#include "app/commands/key_services.hpp"
#include "app/core/app_services.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "platform/platform.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands::testing {

inline CoreServices with_keys() {
  CoreServices services;
  services.keys = key_services();
  return services;
}

struct UpkeepPc {
  explicit UpkeepPc(const test::StandInService& service) {
    core.t.set("server_url", service.url());
  }

  void sign_in(const test::StandInService& service, const std::string& email) {
    test::sign_in(core, service, email);
  }
  void start_upkeep() { keys::start_key_upkeep(core.app, timers, keys::workspace_key_upkeep()); }
  // True once the upkeep waits for its next round.
  bool upkeep_waits() {
    return test::wait_for([&] { return timers.pending().size() == 1u; });
  }
  // The encryption status as the page sees it, once it holds `text`.
  bool status_shows(const std::string& text) {
    return test::wait_for([&] { return core.call("e2e_status").json.find(text) != std::string::npos; });
  }
  key_material::KeyCache& keys() { return core.t.state->services().keys; }

  test::CommandCore core{"dev", with_keys(), platform::random_hex(32)};
  runtime::testing::ManualTimers timers;
};

}  // namespace montaro::commands::testing
