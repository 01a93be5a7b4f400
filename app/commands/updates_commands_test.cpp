/*
 * Runs the appearance and update commands and compares the JSON they answer. The update state is
 * one object for the whole process, so the second test writes to it directly and reads it back
 * through update_status. It clears the known update before it turns to the checker's wake.
 */
#include <gtest/gtest.h>

#include "app/updater/update_state.hpp"
#include "tests/support/command_core.hpp"

namespace montaro {
namespace {

TEST(AppearanceCommand, AnswersTheSavedAppearanceOrTheDefaults) {
  test::CommandCore core{std::nullopt};
  const auto defaults = core.call("get_appearance");
  ASSERT_TRUE(defaults.ok) << defaults.json;
  EXPECT_EQ(defaults.json,
            R"({"colourway":"slate","glass":60,"reduce":false,"followsWindows":true,)"
            R"("windowsTransparency":null,"mica":false})");
  // Only three keys are saved; followsWindows turns false because a saved appearance now exists.
  core.t.set("appearance", R"({"colourway":"frost","glass":25,"reduce":true})");
  EXPECT_EQ(core.call("get_appearance").json,
            R"({"colourway":"frost","glass":25,"reduce":true,"followsWindows":false,)"
            R"("windowsTransparency":null,"mica":false})");
}

// The update state is the process's own: the test leaves it as it found it.
TEST(UpdateCommands, StatusAnswersTheFoundUpdateAndAnEarlyCheckWakesTheChecker) {
  test::CommandCore core{std::nullopt};
  updater::UpdateState& state = updater::update_state();
  EXPECT_EQ(core.call("update_status").json, "null");

  state.replace_known(updater::UpdateInfo{"0.5.0", "0.4.8", "Faster."});
  EXPECT_EQ(core.call("update_status").json,
            R"({"version":"0.5.0","current":"0.4.8","notes":"Faster."})");
  state.replace_known(updater::UpdateInfo{"0.5.0", "0.4.8", std::nullopt});
  EXPECT_EQ(core.call("update_status").json,
            R"({"version":"0.5.0","current":"0.4.8","notes":null})");
  state.replace_known(std::nullopt);

  // No check has begun in this process, so the checker is asked for one.
  (void)state.wake()->take();
  // The wake was emptied just above, so one left from earlier cannot pass for the one this command
  // causes.
  const auto soon = core.call("check_updates_soon");
  ASSERT_TRUE(soon.ok) << soon.json;
  EXPECT_EQ(soon.json, "null");
  EXPECT_TRUE(state.wake()->take());
}

}  // namespace
}  // namespace montaro
