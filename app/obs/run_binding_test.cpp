// Running a flag button by its position, and a key press that does it.

#include <gtest/gtest.h>

#include "app/obs/flags.hpp"
#include "app/obs/press_failure.hpp"
#include "app/obs/testing/flag_fixture.hpp"

namespace montaro::obs {
namespace {

using testing::FlagFixture;

// Must match the refusal in run_binding character for character, since the tests compare whole
// sentences.
constexpr std::string_view k_no_button = "There's no such button. Check Settings › Recording.";

TEST(RunBinding, RunsTheButtonAtItsPosition) {
  FlagFixture f;
  f.recording("/v/a.mkv");
  f.obs->answer("GetRecordStatus", testing::record_status(742));
  f.obs->answer("CreateRecordChapter", json::Value());
  std::vector<Binding> list;
  // Labels count from 1 and positions from 0, so index 0 is B1 and index 15 is B16.
  for (int i = 1; i <= 16; ++i) list.push_back(flag_binding("", "B" + std::to_string(i), "Sky"));
  // Only the exact word "undo" takes a flag back.
  list[1].action = "undo";
  f.buttons(list);
  struct Case {
    std::uint32_t index;
    base::Expected<std::string, std::string> answer;
  };
  // The order matters, as the cases share one fixture: the undo at index 1 follows the press of
  // index 15 and so takes back B16. Index 16 is the first one past the end of the list.
  const Case cases[] = {
      {0, std::string("B1 at 0:01 in a.mkv")},
      {15, std::string("B16 at 0:01 in a.mkv")},
      {1, std::string("Removed the last flag: B16 at 0:01")},
      {16, base::Failure<std::string>{std::string(k_no_button)}},
      {4'000'000'000u, base::Failure<std::string>{std::string(k_no_button)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto answer = f.run(run_binding(f.app, c.index));
    // Comparing the outcome first makes sure the next line reads both sides as values or both as
    // errors.
    ASSERT_EQ(answer.ok(), c.answer.ok());
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), c.answer.ok() ? *c.answer : c.answer.error());
  }
  // Two flags were added and one was undone, so only B1 is left; the refused presses added
  // nothing.
  ASSERT_EQ(f.flags().size(), 1u);
  EXPECT_EQ(f.flags()[0].label, "B1");
  EXPECT_EQ(f.flags()[0].color, "Sky");
}

TEST(RunBinding, AButtonStoredWithAnotherActionNeverUndoes) {
  // The stored list only holds "flag" and "undo"; one with another word ("Undo" capitalised, say)
  // is refused as a whole and the default buttons stand in, whose first one flags.
  for (const char* action : {"Undo", "UNDO", "undo ", "mark"}) {
    SCOPED_TRACE(action);
    // A new fixture for each word keeps the flag count below at 1.
    FlagFixture f;
    f.recording("/v/a.mkv");
    f.obs->answer("GetRecordStatus", testing::record_status(0));
    // Written as raw JSON so that an action word outside the accepted two reaches the stored
    // setting.
    f.setting("obs_keys", std::string(R"([{"key":"","action":")") + action +
                              R"(","label":"Odd","color":"Red"}])");
    auto answer = f.run(run_binding(f.app, 0));
    ASSERT_TRUE(answer) << answer.error();
    // The answer says "Flag" and not "Odd", which shows that the stored button wasn't used.
    EXPECT_EQ(*answer, "Flag at 0:00.2 in a.mkv");
    EXPECT_EQ(f.flags().size(), 1u);
  }
}

TEST(RunBinding, EachPressReadsTheButtonsAgain) {
  FlagFixture f;
  f.recording("/v/a.mkv");
  f.obs->answer("GetRecordStatus", testing::record_status(0));
  f.buttons({flag_binding("", "Before", "Red")});
  ASSERT_TRUE(f.run(run_binding(f.app, 0)));
  // Replaces the list between two presses of the same index; a list cached by the first press
  // would give "Before" twice.
  f.buttons({flag_binding("", "After", "Blue")});
  ASSERT_TRUE(f.run(run_binding(f.app, 0)));
  const auto rows = f.flags();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Before");
  EXPECT_EQ(rows[1].label, "After");
  EXPECT_EQ(rows[1].color, "Blue");
}

TEST(OnHotkey, AFailedPressIsLoggedAndASuccessLoggedOnce) {
  FlagFixture f;
  f.run(on_hotkey(f.app, 0));
  // There's no button at index 9, so this press fails for a different reason than the one before.
  // Its text differs, so the one-minute check doesn't hold it back.
  f.run(on_hotkey(f.app, 9));
  f.recording("/v/a.mkv");
  f.obs->answer("GetRecordStatus", testing::record_status(0));
  // on_hotkey writes nothing on success, so the single line expected for this press comes from the
  // flagging itself.
  f.run(on_hotkey(f.app, 0));
  EXPECT_EQ(
      f.flag_activity(),
      (std::vector<std::string>{"Flag not saved: Montaro isn't connected to OBS. Is OBS running?",
                                std::string(k_no_button), "Flag at 0:00.2 in a.mkv"}));
}

TEST(OnHotkey, AHeldKeyThatFailsLogsOnceAMinute) {
  FlagFixture f;
  // The test clock isn't advanced between these presses, so after the first one each finds its
  // line already in the log.
  for (int i = 0; i < 50; ++i) f.run(on_hotkey(f.app, 9));
  EXPECT_EQ(f.flag_activity(), std::vector<std::string>{std::string(k_no_button)});
  // The check counts a line exactly 60 seconds old as recent, so 61 seconds is the first whole
  // second at which the same text is written again.
  f.clock.advance(std::chrono::seconds(k_press_failure_window_seconds + 1));
  f.run(on_hotkey(f.app, 9));
  EXPECT_EQ(f.flag_activity().size(), 2u);
}

}  // namespace
}  // namespace montaro::obs
