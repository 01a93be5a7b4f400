// The flag commands over a real connection to the stand-in OBS: while it records, each button's
// flag asks where "now" is, becomes a chapter named after the button and a row; undo removes it.

#include <gtest/gtest.h>

#include "app/obs/bindings.hpp"
#include "app/obs/obs_link.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/testing/manual_timers.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/obs_stand_in.hpp"

namespace montaro::commands {
namespace {

TEST(ObsFlagLink, ButtonsWhileRecordingMakeChaptersAndRowsAndUndoRemovesOne) {
  test::ObsStandIn obs;
  obs.start_recording("/home/ana/Videos/Show.mkv");
  obs.set_output_duration_ms(61'000);
  test::CommandCore core{std::nullopt};
  core.t.set("obs_keys", obs::bindings_json({obs::flag_binding("", "Flag", "Red"),
                                             obs::flag_binding("", "Highlight", "Green"),
                                             obs::Binding{"", "undo", "Undo last flag", ""}}));

  auto link = runtime::wait_for_coroutine(
      core.runtime, obs::obs_connect(runtime::io_context(core.runtime).get_executor(), obs.url(),
                                     "", std::make_shared<base::testing::ManualTimers>()));
  ASSERT_TRUE(link) << link.error().full_text();
  obs::update_obs_state(*core.t.state, [&](obs::ObsState& s) {
    s.connection = link->client;
    s.connected = true;
    s.recording = true;
    s.file = "/home/ana/Videos/Show.mkv";
  });

  struct Step {
    const char* command;
    const char* args;
    std::string answer;
  };
  const Step steps[] = {
      {"obs_action", R"({"n":1})", "Highlight at 1:01.2 in Show.mkv"},
      {"flag_now", "{}", "Flag at 1:01.2 in Show.mkv"},
      {"obs_action", R"({"n":2})", "Removed the last flag: Flag at 1:01.2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    auto answer = core.call(step.command, step.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, json::quote(step.answer));
  }
  EXPECT_EQ(obs.chapters(), (std::vector<std::string>{"Montaro 1: Highlight", "Montaro 2: Flag"}));
  EXPECT_EQ(core.t.text("SELECT COUNT(*) || ' ' || label || ' ' || color || ' ' || at_ms || ' ' || "
                        "file FROM obs_flags"),
            "1 Highlight Green 61258 /home/ana/Videos/Show.mkv");
  // The recording's count went up twice and back down once.
  EXPECT_EQ(obs::copy_obs_state(*core.t.state).flags_this_recording, 1u);
}

}  // namespace
}  // namespace montaro::commands
