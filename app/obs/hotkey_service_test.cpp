// The key service against an X server of the test's own: which keys the key thread holds as the
// buttons, the link switch and the pause change, in virtual time, and each restart of the thread.

#include "app/obs/hotkey_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "app/obs/bindings.hpp"
#include "app/obs/key_press_channel.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_status.hpp"
#include "app/obs/testing/flag_fixture.hpp"
#include "base/testing/manual_timers.hpp"
#include "platform/key_text.hpp"
#include "platform/linux/global_keys.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines macros such as Status.
#include "tests/support/own_x_server.hpp"

namespace montaro::obs {
namespace {

using namespace std::chrono_literals;

// Alt is the X modifier Mod1 on these servers.
constexpr unsigned int k_ctrl_alt = ControlMask | Mod1Mask;
const std::string k_f9_taken =
    "Ctrl+Alt+F9 is already used by this PC or another program. Choose another key.";

// A red flag button; an empty key text makes a button without a key.
Binding keyed(std::string key, std::string label = "Flag") {
  return Binding{std::move(key), "flag", std::move(label), "Red"};
}

// The members are built in the order they are declared: the server first, then DISPLAY pointing at
// it, then the second client and the application state. The key thread runs for real on that
// server; only the clock and the timers are moved by hand.
class HotkeyServiceTest : public ::testing::Test {
 protected:
  // `server_keymap`: the X server's own keymap, which keeps Ctrl+Alt+F1 to F12 for itself.
  explicit HotkeyServiceTest(bool server_keymap = false)
      : user_{server_.display(), server_keymap} {}
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(user_);
    channel_->on_ready([this] { arrived_.notify_all(); });
  }
  // Shut down while the members still live: the service's task holds a pointer to timers_, and its
  // start_thread captures this fixture.
  void TearDown() override { f.app.runtime().shutdown(); }

  // Raises no wake of its own, unlike save(). The tests that switch the link after the start wait
  // for a look, so saving the settings has to wake the service.
  void link(bool on) {
    ASSERT_TRUE(save_obs_settings(*f.state, on, 4455, std::nullopt, std::nullopt));
  }
  // The wake comes after the buttons are stored, so the look it causes reads the new ones.
  void save(const std::vector<Binding>& buttons) {
    f.buttons(buttons);
    obs_tables(*f.state).hotkeys_changed.wake();
  }

  // Records each key list handed to the thread, then starts the real thread with it. Returns after
  // the service's first look, so a test can check keys, errors and starts at once.
  void start() {
    HotkeyServiceDeps deps;
    deps.timers = &timers_;
    deps.start_thread = [this](core::AppState& state, const HotkeyRequests& wanted,
                               KeyPressSender presses) {
      {
        // start_thread runs on the blocking pool while the test reads the list from its own
        // thread.
        std::lock_guard lock(mutex_);
        starts_.push_back(wanted);
      }
      return start_hotkey_thread(state, wanted, std::move(presses));
    };
    cycle([&] { start_hotkey_service(f.app, key_press_sender(channel_), std::move(deps)); });
  }
  // Runs `action` and waits for the service's next look, which ends with its "obs-changed".
  template <class Action>
  void cycle(Action action) {
    // Counted before the action; counted after it, a quick look could already be included and the
    // wait would run out.
    const int before = f.obs_changed();
    action();
    ASSERT_TRUE(test::wait_for([&] { return f.obs_changed() > before; }));
    // One action must cause one look, not several.
    ASSERT_EQ(f.obs_changed(), before + 1);
  }

  std::vector<HotkeyRequests> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // Asked through a client other than the key thread's, since that is how another program would
  // find the key taken.
  bool held(KeySym key) { return user_.held_elsewhere(key, k_ctrl_alt); }
  // The next press on the channel; the deadline only ends a failing test.
  std::optional<std::uint32_t> press(KeySym key) {
    return press_with({XK_Control_L, XK_Alt_L}, key);
  }
  // The key as its text names it, pressed as a user would.
  std::optional<std::uint32_t> press(const std::string& text) {
    auto parsed = platform::key_display_name(text);
    // A text that can't be parsed gives no press, so a comparison with a button position fails.
    if (!parsed) return std::nullopt;
    std::vector<KeySym> held;
    if (parsed->modifiers & platform::k_mod_control) held.push_back(XK_Control_L);
    if (parsed->modifiers & platform::k_mod_alt) held.push_back(XK_Alt_L);
    if (parsed->modifiers & platform::k_mod_shift) held.push_back(XK_Shift_L);
    return press_with(held, platform::linux_keys::key_symbol(parsed->virtual_key));
  }
  // The modifiers go down before the key and up after it, as the grab matches only while they are
  // held.
  std::optional<std::uint32_t> press_with(const std::vector<KeySym>& held, KeySym key) {
    for (KeySym symbol : held) user_.down(symbol);
    user_.tap(key);
    for (KeySym symbol : held) user_.up(symbol);
    std::unique_lock lock(mutex_);
    std::optional<std::uint32_t> got;
    // The predicate itself takes the press, at most one per call. One that arrived before the wait
    // began is found at the first check, so its notification isn't needed.
    arrived_.wait_for(lock, 20s, [&] { return (got = channel_->try_take()).has_value(); });
    return got;
  }

  // Before display_env_ and user_, whose initializers read its display name.
  test::OwnXServer server_;
  test::EnvGuard display_env_{"DISPLAY", server_.display()};
  test::OtherClient user_;
  base::testing::ManualTimers timers_;
  testing::FlagFixture f;
  std::shared_ptr<KeyPressChannel> channel_ = std::make_shared<KeyPressChannel>();
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HotkeyRequests> starts_;
};

// Covers both ends of a pause: its time running out, and the page ending it early.
TEST_F(HotkeyServiceTest, APauseReleasesTheKeysUntilItRunsOutOrIsEnded) {
  f.buttons({keyed("Ctrl+Alt+F9"), keyed("Ctrl+Alt+F10")});
  link(true);
  start();
  ASSERT_TRUE(held(XK_F9));
  ASSERT_TRUE(held(XK_F10));

  cycle([&] { pause_hotkeys(*f.state, true); });
  EXPECT_FALSE(held(XK_F9));
  EXPECT_FALSE(held(XK_F10));
  EXPECT_TRUE(f.link().keys_paused);
  // The wait begins just after the page is told.
  ASSERT_TRUE(test::wait_for([&] { return timers_.pending() == std::vector{30000ms}; }));
  // Not a moment early: the wait is still pending at 29.999 s.
  f.clock.advance(29999ms);
  // The clock moves before the timers here and below. A service woken by the timer reads the
  // clock, and with the old time it would find the pause still on and wait again.
  timers_.advance(29999ms);
  EXPECT_EQ(timers_.pending().size(), 1u);
  // At 30000 ms the clock equals the pause's end, and the service counts only an earlier time as
  // paused, so this last millisecond ends it.
  cycle([&] {
    f.clock.advance(1ms);
    timers_.advance(1ms);
  });
  EXPECT_FALSE(f.link().keys_paused);
  EXPECT_EQ(press(XK_F9), 0u);

  cycle([&] { pause_hotkeys(*f.state, true); });
  EXPECT_FALSE(held(XK_F10));
  cycle([&] { pause_hotkeys(*f.state, false); });
  EXPECT_FALSE(f.link().keys_paused);
  // The look after an early end waits without a time limit, so nothing of the second pause may
  // stay pending.
  EXPECT_TRUE(timers_.pending().empty());
  EXPECT_EQ(press(XK_F10), 1u);

  const HotkeyRequests both{{0, "Ctrl+Alt+F9"}, {1, "Ctrl+Alt+F10"}};
  // Five starts: the keys, none for the first pause, the keys when it runs out, none for the
  // second pause, the keys when it is ended.
  EXPECT_EQ(starts(), (std::vector<HotkeyRequests>{both, {}, both, {}, both}));
}

TEST_F(HotkeyServiceTest, OnlyADifferentKeyListRestartsTheThreadButEveryLookTellsThePage) {
  f.buttons({keyed("Ctrl+Alt+F9", "Goal"), keyed("Ctrl+Alt+F10", "Fail")});
  link(true);
  start();
  cycle([&] {
    // Only label and colour change. The service compares positions and key texts, so the wanted
    // list stays equal.
    save({Binding{"Ctrl+Alt+F9", "flag", "Great goal", "Green"}, keyed("Ctrl+Alt+F10", "Fail")});
  });
  EXPECT_EQ(starts().size(), 1u);

  // The same two keys in swapped places make a different list. Without a restart F9 would still
  // report button 0.
  cycle([&] { save({keyed("Ctrl+Alt+F10", "Goal"), keyed("Ctrl+Alt+F9", "Fail")}); });
  ASSERT_EQ(starts().size(), 2u);
  EXPECT_EQ(starts().back(), (HotkeyRequests{{0, "Ctrl+Alt+F10"}, {1, "Ctrl+Alt+F9"}}));
  EXPECT_EQ(press(XK_F9), 1u);
  EXPECT_EQ(press(XK_F10), 0u);
}

TEST_F(HotkeyServiceTest, AKeyHeldElsewhereGetsItsSentenceWhileTheOtherWorks) {
  test::OtherClient holder(server_.display());
  ASSERT_TRUE(holder);
  // Grabbed before the service starts, so its own attempt on F9 is the one refused.
  holder.grab(XK_F9, k_ctrl_alt);
  f.buttons({keyed("Ctrl+Alt+F9"), keyed("Ctrl+Alt+F10")});
  link(true);
  start();
  EXPECT_EQ(f.link().key_errors, (HotkeyErrors{{0, k_f9_taken}}));
  EXPECT_EQ(press(XK_F10), 1u);
}

// Off must clear both the keys and the errors of the last start, and on again must bring the keys
// back.
TEST_F(HotkeyServiceTest, TheLinkSwitchedOffHoldsNoKeyAndNoProblem) {
  test::OtherClient holder(server_.display());
  ASSERT_TRUE(holder);
  holder.grab(XK_F9, k_ctrl_alt);
  f.buttons({keyed("Ctrl+Alt+F9"), keyed("Ctrl+Alt+F10")});
  link(false);
  start();
  // The wanted list is empty and so is the one the service begins with, so there is no difference
  // to act on.
  EXPECT_TRUE(starts().empty());  // off from the start: no thread at all

  cycle([&] { link(true); });
  EXPECT_TRUE(held(XK_F10));
  EXPECT_EQ(f.link().key_errors, (HotkeyErrors{{0, k_f9_taken}}));

  cycle([&] { link(false); });
  EXPECT_FALSE(held(XK_F10));
  // Switching off starts the thread with an empty list, whose empty result replaces the F9 error.
  EXPECT_TRUE(f.link().key_errors.empty());
  EXPECT_FALSE(f.link().keys_paused);
  EXPECT_TRUE(timers_.pending().empty());  // only a save or a pause wakes it now

  cycle([&] { link(true); });
  EXPECT_EQ(press(XK_F10), 1u);
  // On, off and on again; the first look with the link off added none.
  EXPECT_EQ(starts().size(), 3u);
}

TEST_F(HotkeyServiceTest, ButtonsWithoutKeysNeverReachTheThread) {
  f.buttons({keyed(""), keyed("Ctrl+Alt+F9"), Binding{"", "undo", "Undo last flag", ""},
             keyed("Ctrl+Alt+F10")});
  link(true);
  start();
  // The positions are those in the whole button list, not among the buttons with keys: 1 and 3
  // here, not 0 and 1.
  EXPECT_EQ(starts(), (std::vector<HotkeyRequests>{{{1, "Ctrl+Alt+F9"}, {3, "Ctrl+Alt+F10"}}}));
  EXPECT_EQ(press(XK_F10), 3u);

  cycle([&] { save({keyed(""), Binding{"", "undo", "Undo last flag", ""}}); });
  // Losing the last key is a change too: the empty list must reach the thread, or F9 and F10 would
  // stay held.
  EXPECT_EQ(starts().back(), HotkeyRequests{});
  EXPECT_FALSE(held(XK_F9));
  EXPECT_FALSE(held(XK_F10));
}

TEST_F(HotkeyServiceTest, NoKeyAtAllStartsNoThread) {
  // Unlike removing the last key later, there is nothing held yet to release.
  f.buttons({keyed(""), Binding{"", "undo", "Undo last flag", ""}});
  link(true);
  start();
  EXPECT_TRUE(starts().empty());
  EXPECT_FALSE(f.link().keys_paused);
}

TEST_F(HotkeyServiceTest, ChangedKeysRegisterOnTheDisplayTheServiceStartedWith) {
  f.buttons({keyed("Ctrl+Alt+F9")});
  link(true);
  start();
  ASSERT_TRUE(f.link().key_errors.empty());
  // What the program's environment says later doesn't take the display away from the keys.
  test::EnvGuard display_gone("DISPLAY", std::nullopt);
  // Both keys are new, so the thread has to be replaced while DISPLAY is unset.
  cycle([&] { save({keyed("Ctrl+Alt+F10"), keyed("Ctrl+Alt+F11")}); });
  EXPECT_TRUE(f.link().key_errors.empty());
  EXPECT_EQ(press(XK_F11), 1u);
}

// The same fixture on a server whose keymap keeps Ctrl+Alt+F1 to F12, for the tests of what a user
// can press there.
class HotkeyServiceOnServerKeymapTest : public HotkeyServiceTest {
 protected:
  HotkeyServiceOnServerKeymapTest() : HotkeyServiceTest(true) {}
};

TEST_F(HotkeyServiceOnServerKeymapTest, TheDefaultFirstButtonFlagsWithItsKey) {
  link(true);
  start();
  // No buttons were saved, so this is the default key. It is read rather than spelled out, and the
  // test follows if the default changes.
  const std::string key = load_bindings(*f.state).at(0).key;
  EXPECT_TRUE(f.link().key_errors.empty());
  EXPECT_EQ(press(key), 0u) << key;
  EXPECT_EQ(obs_status(*f.state)->hotkey, key);
}

TEST_F(HotkeyServiceOnServerKeymapTest, AStoredConsoleKeySaysWhyAndIsNotOfferedToPress) {
  // The second key has Shift in place of Alt, so the server's console keys don't cover it.
  f.buttons({keyed("Ctrl+Alt+F9"), keyed("Ctrl+Shift+F10")});
  link(true);
  start();
  EXPECT_EQ(f.link().key_errors,
            (HotkeyErrors{{0,
                           "Ctrl+Alt+F9 can't be used here: the X server keeps Ctrl+Alt+F1–F12 "
                           "for switching consoles. Choose another key."}}));
  // The status stays empty though the second button's key works: it doesn't fall back to another
  // button.
  EXPECT_EQ(obs_status(*f.state)->hotkey, "");
  EXPECT_EQ(press("Ctrl+Shift+F10"), 1u);
}

}  // namespace
}  // namespace montaro::obs
