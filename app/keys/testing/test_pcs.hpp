#pragma once
// PCs of one account against a stand-in service, for the key tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/keys/user_key.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/api.hpp"
#include "engine/blobs/node_key.hpp"
#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::keys::test_pcs {

// One PC: its own data folder and keys in memory, signed in to the shared stand-in.
struct Pc {
  explicit Pc(const test::StandInService& service) { core.t.set("server_url", service.url()); }

  void sign_in(const test::StandInService& service, const std::string& email) {
    test::sign_in(core, service, email);
  }
  // As after a restart of the program: memory holds only what the database holds.
  void reload() {
    auto connection = core.t.state->lock_database();
    auto rows = e2e_key_rows(*connection);
    ASSERT_TRUE(rows) << rows.error().message();
    load_key_store(keys(), connection->secrets.get(), *rows);
  }
  key_material::KeyCache& keys() { return core.t.state->services().keys; }
  server::ApiClient client() { return server::session_client(*core.t.state); }
  base::Result<bool> ensure() { return wait(ensure_user_key(core.app, *core.t.state, client())); }
  // Waits for a coroutine of this PC's core, as a test does: once, at the edge.
  template <class T>
  T wait(boost::asio::awaitable<T> work) {
    return runtime::wait_for_coroutine(core.runtime, std::move(work));
  }
  key_material::Secret device() { return *device_secret(*core.t.state); }

  // A PC of its own to the service: its own endpoint id, one a peer could have.
  test::CommandCore core{"dev", {}, engine::blobs::NodeKey::generate().id_hex()};
};

class StandInTest : public ::testing::Test {
 protected:
  // `service_args`: more options of the stand-in program, such as "--record-requests".
  explicit StandInTest(std::vector<std::string> service_args = {})
      : service(service_dir / "data", std::move(service_args)) {}

  test::TempDir service_dir;
  test::StandInService service;
};

}  // namespace montaro::keys::test_pcs
