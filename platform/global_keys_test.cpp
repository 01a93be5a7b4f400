// The global keys against an X server of the test's own, pressed through XTest as a user would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_keys.hpp"
#include "tests/support/own_x_server.hpp"
#include "tests/support/test_support.hpp"

#include <X11/keysym.h>

namespace montaro::platform {
namespace {

using test::OtherClient;
using test::OwnXServer;

// The presses as the key thread hands them over.
class Presses {
 public:
  KeyPressSink sink() {
    return [this](std::uint32_t position) {
      std::lock_guard lock(mutex_);
      got_.push_back(position);
      arrived_.notify_all();
    };
  }
  // Waits for the next press; the deadline only ends a failing test.
  std::optional<std::uint32_t> next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return !got_.empty(); }))
      return std::nullopt;
    const std::uint32_t position = got_.front();
    got_.pop_front();
    return position;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::uint32_t> got_;
};

class GlobalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "no Xvfb";
  }
  OwnXServer server_;
  test::EnvGuard display_env_{"DISPLAY", server_.display()};
  // A desktop that hands Ctrl+Alt+F1 to F12 to programs, from before the first key is taken.
  OtherClient desktop_{server_.display()};
};

const std::initializer_list<KeySym> k_ctrl_alt = {XK_Control_L, XK_Alt_L};

TEST_F(GlobalKeysTest, CtrlAltF9GivesItsButtonWithNumLockOffAndOn) {
  Presses presses;
  GlobalKeys keys;
  ASSERT_TRUE(keys.replace({{0, "Ctrl+Alt+F9"}}, presses.sink()).empty());
  OtherClient user(server_.display());
  ASSERT_TRUE(user);

  for (bool num_lock : {false, true}) {
    SCOPED_TRACE(num_lock ? "NumLock on" : "NumLock off");
    if (user.num_lock_on() != num_lock) user.tap(XK_Num_Lock);
    ASSERT_EQ(user.num_lock_on(), num_lock);
    user.chord(k_ctrl_alt, XK_F9);
    EXPECT_EQ(presses.next(), 0u);
  }
  // CapsLock on as well: still the same button, and only once per press.
  user.tap(XK_Caps_Lock);
  user.chord(k_ctrl_alt, XK_F9);
  EXPECT_EQ(presses.next(), 0u);
}

TEST_F(GlobalKeysTest, AKeyHeldByAnotherClientFailsAloneWhileTheOthersWork) {
  OtherClient holder(server_.display());
  ASSERT_TRUE(holder);
  holder.grab(XK_F9, ControlMask | Mod1Mask);

  Presses presses;
  GlobalKeys keys;
  const std::vector<KeyError> errors =
      keys.replace({{0, "Ctrl+Alt+F9"}, {2, "ctrl+alt+f10"}, {3, "Ctrl+Esc"}}, presses.sink());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].position, 0u);
  EXPECT_EQ(errors[0].problem, KeyProblem::taken);
  EXPECT_EQ(errors[0].message, "");  // the caller words it
  EXPECT_EQ(errors[1].position, 3u);
  EXPECT_EQ(errors[1].problem, KeyProblem::bad_key);

  OtherClient user(server_.display());
  user.chord(k_ctrl_alt, XK_F10);
  EXPECT_EQ(presses.next(), 2u);
}

TEST_F(GlobalKeysTest, AHeldKeySendsOnePress) {
  Presses presses;
  GlobalKeys keys;
  ASSERT_TRUE(keys.replace({{0, "Ctrl+Alt+F9"}, {1, "Ctrl+Alt+F10"}}, presses.sink()).empty());
  OtherClient user(server_.display());
  for (KeySym symbol : k_ctrl_alt) user.down(symbol);
  // The key goes down and, held, repeats before it is let go.
  user.down(XK_F9);
  user.down(XK_F9);
  user.down(XK_F9);
  user.up(XK_F9);
  user.tap(XK_F10);
  for (KeySym symbol : k_ctrl_alt) user.up(symbol);
  EXPECT_EQ(presses.next(), 0u);
  EXPECT_EQ(presses.next(), 1u);  // the next press is the other key's, not a repeat
}

TEST_F(GlobalKeysTest, ReplacingTheKeysLetsGoOfTheOldOnes) {
  Presses presses;
  GlobalKeys keys;
  ASSERT_TRUE(keys.replace({{0, "Ctrl+Alt+F9"}}, presses.sink()).empty());
  ASSERT_TRUE(keys.replace({{1, "Ctrl+Alt+F10"}}, presses.sink()).empty());
  // The first key is free again: another holder takes it without a clash.
  GlobalKeys second;
  ASSERT_TRUE(second.replace({{5, "Ctrl+Alt+F9"}}, presses.sink()).empty());
  OtherClient user(server_.display());
  user.chord(k_ctrl_alt, XK_F9);
  EXPECT_EQ(presses.next(), 5u);
  user.chord(k_ctrl_alt, XK_F10);
  EXPECT_EQ(presses.next(), 1u);
  // An empty list lets go of every key.
  EXPECT_TRUE(keys.replace({}, presses.sink()).empty());
  GlobalKeys third;
  EXPECT_TRUE(third.replace({{0, "Ctrl+Alt+F10"}}, presses.sink()).empty());
}

TEST(GlobalKeysWithoutDisplay, EveryKeyGetsItsProblem) {
  test::EnvGuard no_display("DISPLAY", std::nullopt);
  Presses presses;
  GlobalKeys keys;
  const std::vector<KeyError> errors = keys.replace({{0, "Ctrl+Alt+F9"}, {1, "K"}}, presses.sink());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].problem, KeyProblem::no_display);
  EXPECT_EQ(errors[0].message, "");  // the caller words it
  EXPECT_EQ(errors[1].problem, KeyProblem::bad_key);
  EXPECT_EQ(errors[1].position, 1u);
}

}  // namespace
}  // namespace montaro::platform
