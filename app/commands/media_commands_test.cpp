/*
 * Runs the ffmpeg_settings command on one core under several sets of search folders, given through
 * environment variables, and compares the whole JSON reply each time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

// The settings view learns whether the tools are there, looked for afresh on every call.
TEST(MediaCommands, FfmpegSettingsSaysWhetherTheToolsAreInstalled) {
  test::TempDir dir;
  const auto named = dir / "named";
  const auto player = dir / "player";
  std::filesystem::create_directories(named);
  // Empty files are enough here, so the tools are found by name and not by running them.
  for (const char* name : {"ffmpeg", "ffprobe", "libmpv.so.2"}) test::put_file(player / name, "");
  struct Case {
    const char* name;
    std::optional<std::string> ffmpeg_dir, mpv_dir, system_bin;
    const char* reply;
  };
  const Case cases[] = {
      {"every candidate empty", "", "", "", R"({"installed":false})"},
      {"a named folder without tools, the player's with both", named.string(), player.string(),
       "", R"({"installed":true})"},
      {"the system's bin folder", std::nullopt, "", "/usr/bin", R"({"installed":true})"},
  };
  test::CommandCore core(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The guards last for one pass of the loop while the core lives through them all, so an answer
    // remembered from the first case would fail the second.
    test::EnvGuard tools("MONTARO_FFMPEG_DIR", c.ffmpeg_dir);
    test::EnvGuard mpv("MONTARO_MPV_DIR", c.mpv_dir);
    test::EnvGuard bin("MONTARO_TEST_SYSTEM_BIN", c.system_bin);
    const test::Answer answer = core.call("ffmpeg_settings");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, c.reply);
  }
}

}  // namespace
}  // namespace montaro::commands
