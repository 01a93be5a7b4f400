// The flag buttons' global keys against an X server of the test's own, their presses arriving on
// the link loop's channel, and their texts when a key can't be had.

#include "app/obs/hotkey_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/obs/key_press_channel.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines macros such as Status.
#include "tests/support/own_x_server.hpp"

namespace montaro::obs {
namespace {

class HotkeyThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "no Xvfb";
    channel_->on_ready([this] { arrived_.notify_all(); });
  }
  void TearDown() override { (void)start_hotkey_thread(*t_.state, {}, {}); }
  // The next press on the channel; the deadline only ends a failing test.
  std::optional<std::uint32_t> next_press() {
    std::unique_lock lock(mutex_);
    std::optional<std::uint32_t> got;
    arrived_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return (got = channel_->try_take()).has_value(); });
    return got;
  }

  test::OwnXServer server_;
  test::EnvGuard display_env_{"DISPLAY", server_.display()};
  test::TestState t_;
  std::shared_ptr<KeyPressChannel> channel_ = std::make_shared<KeyPressChannel>();
  std::mutex mutex_;
  std::condition_variable arrived_;
};

TEST_F(HotkeyThreadTest, CtrlAltF9PutsItsButtonOnTheLoopsChannelWithNumLockOffAndOn) {
  // The user's desktop first: it hands Ctrl+Alt+F9 to programs.
  test::OtherClient user(server_.display());
  ASSERT_TRUE(user);
  ASSERT_TRUE(
      start_hotkey_thread(*t_.state, {{0, "Ctrl+Alt+F9"}}, key_press_sender(channel_)).empty());
  for (bool num_lock : {false, true}) {
    SCOPED_TRACE(num_lock ? "NumLock on" : "NumLock off");
    if (user.num_lock_on() != num_lock) user.tap(XK_Num_Lock);
    ASSERT_EQ(user.num_lock_on(), num_lock);
    user.chord({XK_Control_L, XK_Alt_L}, XK_F9);
    EXPECT_EQ(next_press(), 0u);
  }
}

TEST_F(HotkeyThreadTest, AKeyHeldElsewhereGetsItsSentenceWhileTheOthersWork) {
  test::OtherClient holder(server_.display());
  ASSERT_TRUE(holder);
  holder.grab(XK_F9, ControlMask | Mod1Mask);
  const HotkeyErrors errors =
      start_hotkey_thread(*t_.state, {{0, "Ctrl+Alt+F9"}, {2, "ctrl+alt+f10"}, {3, "Ctrl+Esc"}},
                          key_press_sender(channel_));
  EXPECT_EQ(
      errors,
      (HotkeyErrors{
          {0, "Ctrl+Alt+F9 is already used by this PC or another program. Choose another key."},
          {3,
           "Montaro can't use Esc as a key. Use a letter, a number, F1–F24, the number pad "
           "or the arrow keys."}}));
  test::OtherClient user(server_.display());
  user.chord({XK_Control_L, XK_Alt_L}, XK_F10);
  EXPECT_EQ(next_press(), 2u);
}

TEST(HotkeyThreadWithoutDisplay, EveryGoodKeyGetsTheSentence) {
  test::EnvGuard no_display("DISPLAY", std::nullopt);
  test::TestState t;
  const HotkeyErrors errors =
      start_hotkey_thread(*t.state, {{1, "Ctrl+Alt+F9"}}, [](std::uint32_t) {});
  EXPECT_EQ(errors, (HotkeyErrors{{1,
                                   "Global keys need an X display, and this desktop has none. "
                                   "Press the button in Montaro or the dock instead."}}));
}

}  // namespace
}  // namespace montaro::obs
