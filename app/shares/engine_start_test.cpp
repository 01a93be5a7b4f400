/*
 * Checks which relays an endpoint is given, and that a real engine starts, listens, stops and
 * reports a store it cannot make. The relay choice is tested as a plain function on literal
 * addresses. The start test runs on real thread pools and a temporary folder, lists no relays and
 * listens on loopback.
 */
#include "app/shares/engine_start.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/thread_pools.hpp"
#include "engine/node_access.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shares {
namespace {

TEST(EngineStart, TheRelaysAreThoseInUseInOrderElseTheServicesOwnAndNoneWithoutASession) {
  using Relays = std::vector<std::string>;
  const std::string service = "https://api.example";
  const std::optional<std::string> token = "t0ken";
  EXPECT_EQ(chosen_relays({}, service, token), Relays{service});
  EXPECT_EQ(chosen_relays({"https://r1.example/", "https://r2.example/"}, service, token),
            (Relays{"https://r1.example/", "https://r2.example/"}));
  EXPECT_EQ(chosen_relays({"https://r1.example/"}, service, std::nullopt), Relays{});
  // An empty token counts the same as none, so there is no relay even though the service's address
  // is known.
  EXPECT_EQ(chosen_relays({}, service, std::string()), Relays{});
}

TEST(EngineStart, StartsOnLoopbackAndFailsCleanlyOnAStoreItCannotMake) {
  base::ThreadPools pools("runtime", 2, 4);  // declared first: it stops after the engine
  // Declared before the engine's handle, so it outlives the handle.
  test::TempDir dir;
  EngineStart start;
  start.node_store = dir / "node-store";
  start.key_file = dir / "device.key";
  // Port 0 leaves the choice of port to the start, so a port already in use cannot fail the test.
  start.listen = engine::blobs::SocketAddress::parse("127.0.0.1:0").value();
  auto running = start_engine(start, pools.executors(), std::make_shared<engine::NodeAccess>());
  ASSERT_TRUE(running) << running.error().full_text();
  ASSERT_NE((*running)->transfer(), nullptr);
  EXPECT_FALSE((*running)->transfer()->address().direct.empty());  // tickets name where it listens
  EXPECT_FALSE((*running)->reachable_from_outside());              // loopback, no relay
  (*running)->stop();
  EXPECT_TRUE((*running)->stopped());

  // A file where the store's folder should be: the start fails and leaves nothing bound.
  std::ofstream(dir / "blocked") << "x";
  // Only the store's path changes; the other settings have just started an engine, so the failure
  // points at the store.
  start.node_store = dir / "blocked";
  auto failed = start_engine(start, pools.executors(), std::make_shared<engine::NodeAccess>());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().full_text().find("can't create"), std::string::npos) << failed.error().full_text();
}

}  // namespace
}  // namespace montaro::shares
