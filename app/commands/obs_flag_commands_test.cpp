// The page's flag buttons through the dispatcher: obs_action by position, flag_now by the first
// flag button, each answering the sentence or failing with it.

#include <gtest/gtest.h>

#include "app/core/activity.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "app/obs/testing/fake_obs_client.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

// Puts flag buttons in the settings, presses them through the dispatcher and checks what was
// answered, stored and sent. A test that needs a working OBS calls recording() first, which puts
// the fake client into the shared ObsState, and then buttons(), which writes the list the commands
// load. Results are read from obs_flags, from the activity table and from the requests the fake
// kept. A test that skips recording() runs without a connection.
class ObsFlagCommands : public ::testing::Test {
 protected:
  void recording() {
    // The fake reports 742 ms of output, which the expected sentences show as 0:01, not 0:00.
    obs_->answer("GetRecordStatus",
                 json::Value::make_object({{"outputDuration", json::Value::make_uint(742)}}));
    obs_->answer("CreateRecordChapter", json::Value());
    obs::update_obs_state(*core_.t.state, [&](obs::ObsState& s) {
      s.connection = obs_;
      s.connected = true;
      s.recording = true;
      s.file = "/home/ana/Videos/Show.mkv";
    });
  }
  void buttons(const std::vector<obs::Binding>& list) {
    core_.t.set("obs_keys", obs::bindings_json(list));
  }
  // Labels come in insertion order, so a test can compare which presses saved a row and in what
  // order.
  std::vector<std::string> labels() {
    auto connection = core_.t.state->lock_database();
    auto statement = connection->db.query("SELECT label FROM obs_flags ORDER BY id").value();
    std::vector<std::string> out;
    while (statement.step().value()) out.push_back(statement.column_text(0).value());
    return out;
  }
  std::int64_t flag_lines() {
    auto connection = core_.t.state->lock_database();
    return connection->db.query_int("SELECT COUNT(*) FROM activity WHERE kind = 'flag'").value();
  }

  test::CommandCore core_{std::nullopt};
  // Shared with ObsState by recording(), so the test can still read sent() after the commands have
  // used the client.
  std::shared_ptr<obs::testing::FakeObsClient> obs_ =
      std::make_shared<obs::testing::FakeObsClient>();
};

TEST_F(ObsFlagCommands, ObsActionRunsTheButtonAtN) {
  recording();
  std::vector<obs::Binding> list;
  // Labels count from 1 and positions from 0, so position n must answer B(n+1): 0 gives B1 and 15
  // gives B16.
  for (int i = 1; i <= 16; ++i)
    list.push_back(obs::flag_binding("", "B" + std::to_string(i), "Red"));
  buttons(list);
  struct Case {
    std::string args;
    bool ok;
    std::string json;
  };
  // 15 is the last position of the list and 16 the first past it. The largest 64-bit number is cut
  // to 4294967295 in run_button and ends in the same sentence as 16.
  const Case cases[] = {
      {R"({"n":0})", true, json::quote("B1 at 0:01 in Show.mkv")},
      {R"({"n":15})", true, json::quote("B16 at 0:01 in Show.mkv")},
      {R"({"n":16})", false, json::quote("There's no such button. Check Settings › Recording.")},
      {R"({"n":18446744073709551615})", false,
       json::quote("There's no such button. Check Settings › Recording.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = core_.call("obs_action", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.json);
  }
  // Arguments the command refuses run nothing.
  for (const char* bad : {R"({"n":-1})", R"({"n":1.5})", R"({"n":"0"})", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(core_.call("obs_action", bad).ok);
  }
  // Two of the four numbers named a button, and just those two left a row.
  EXPECT_EQ(labels(), (std::vector<std::string>{"B1", "B16"}));
  // The chapter carries the button's label.
  const auto sent = obs_->sent();
  // Each successful press sends GetRecordStatus and then CreateRecordChapter, so two presses make
  // four requests with the chapters at 1 and 3. A refused press that reached OBS would change the
  // count. The assert stops the test before the indexing below.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].data, R"({"chapterName":"Montaro 1: B1"})");
  EXPECT_EQ(sent[3].data, R"({"chapterName":"Montaro 2: B16"})");
  EXPECT_EQ(flag_lines(), 2);
}

TEST_F(ObsFlagCommands, FlagNowRunsTheFirstFlagButton) {
  recording();
  // The undo button stands first, so flag_now has to skip position 0 and run position 1. Falling
  // back to the first button would undo instead of placing a flag.
  buttons({obs::Binding{"", "undo", "Undo last flag", ""},
           obs::flag_binding("", "Highlight", "Green")});
  auto answer = core_.call("flag_now");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, json::quote("Highlight at 0:01 in Show.mkv"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Highlight"}));
  EXPECT_EQ(core_.t.text("SELECT color FROM obs_flags"), "Green");
  // obs_action with the undo button takes it back.
  auto undone = core_.call("obs_action", R"({"n":0})");
  ASSERT_TRUE(undone.ok) << undone.json;
  EXPECT_EQ(undone.json, json::quote("Removed the last flag: Highlight at 0:01"));
  EXPECT_TRUE(labels().empty());
}

// Neither recording() nor buttons() is called. Position 0 still gets the sentence about the
// connection, not the one about a missing button, and both commands fail with the same words.
TEST_F(ObsFlagCommands, FailuresAreTheCommandsErrorWithoutAnActivityLine) {
  for (const char* command : {"flag_now", "obs_action"}) {
    SCOPED_TRACE(command);
    auto answer = core_.call(command, std::string(command) == "obs_action" ? R"({"n":0})" : "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              json::quote("Flag not saved: Montaro isn't connected to OBS. Is OBS running?"));
  }
  EXPECT_EQ(flag_lines(), 0);
  EXPECT_TRUE(labels().empty());
}

}  // namespace
}  // namespace montaro::commands
