// Whether the review window may offer a player: on this PC the system's libmpv is there.

#include <gtest/gtest.h>

#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

TEST(PlayerCommands, AvailableWithTheSystemLibrary) {
  test::CommandCore core(std::nullopt);
  const test::Answer first = core.call("player_available");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, "true");
  // The stored outcome, asked again.
  EXPECT_EQ(core.call("player_available").json, "true");
}

}  // namespace
}  // namespace montaro::commands
