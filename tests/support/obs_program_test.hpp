#pragma once
// A test of the running program beside the stand-in OBS program, each a child process: skipped
// until both are built. The usual run:
//   test::ObsStandInProcess obs(*obs_program, "pw");
//   test::RunningApp app(*program, dir.path(), std::nullopt);
//   app.ipc("set_obs", R"({"enabled":true,"port":)" + std::to_string(obs.port()) + ...);
//   obs.command("wait_identified 1");   // events reach identified connections only
//   obs.command("start_recording /videos/a.mkv");
// The test's target links montaro_obs_stand_in and depends on obs_stand_in.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/obs_stand_in_process.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::test {

class ObsProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    obs_program = obs_stand_in_program(build_dir());
    if (!obs_program) GTEST_SKIP() << "obs_stand_in is not built yet";
  }
  std::optional<std::filesystem::path> obs_program;
  // No display for the programs: their global keys must not reach the desktop running the tests.
  EnvGuard no_display{"DISPLAY", std::nullopt};
  EnvGuard no_wayland{"WAYLAND_DISPLAY", std::nullopt};
};

// Sends one line to the stand-in OBS, which must answer {"ok":true}.
inline void obs_ok(ObsStandInProcess& obs, const std::string& line) {
  EXPECT_EQ(obs.command(line), nlohmann::json({{"ok", true}})) << line;
}

// Polls the PC's OBS status until it holds; the deadline guards against a hung run only.
inline void obs_status_until(ProgramPc& pc, const std::string& what,
                             const std::function<bool(const nlohmann::json&)>& holds) {
  nlohmann::json last;
  const bool held = wait_for(
      [&] {
        last = json_of(pc.raw("obs_status", "{}"));
        return holds(last);
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(held) << what << ": " << last.dump();
}

}  // namespace montaro::test
