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
#include "tests/support/test_support.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace montaro::platform {
namespace {

// An Xvfb on a free display; -displayfd tells when it is ready to take clients.
class OwnXServer {
 public:
  OwnXServer() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
            "320x240x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(ready[1]);
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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

// A second X client: presses keys through XTest, or holds a key of its own.
class OtherClient {
 public:
  explicit OtherClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_) plain_function_keys();
  }
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  void down(KeySym symbol) { fake(symbol, True); }
  void up(KeySym symbol) { fake(symbol, False); }
  void tap(KeySym symbol) {
    down(symbol);
    up(symbol);
  }
  void chord(std::initializer_list<KeySym> held, KeySym key) {
    for (KeySym symbol : held) down(symbol);
    tap(key);
    for (KeySym symbol : held) up(symbol);
  }
  // The server's own keymap turns Ctrl+Alt+F1 to F12 into console switches and keeps them; a
  // desktop that hands them to programs maps each F-key as the key alone. The XTest keyboard
  // brings its own keymap along with its first key, so each pressing client maps them after it.
  void plain_function_keys() {
    tap(XK_Shift_L);
    for (KeySym symbol = XK_F1; symbol <= XK_F12; ++symbol) {
      KeySym only = symbol;
      XChangeKeyboardMapping(display_, XKeysymToKeycode(display_, symbol), 1, &only, 1);
    }
    XSync(display_, False);
  }
  void grab(KeySym symbol, unsigned int modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, symbol), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  bool num_lock_on() {
    unsigned int state = 0;
    Window root, child;
    int x, y, wx, wy;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &state);
    return (state & Mod2Mask) != 0;
  }

 private:
  void fake(KeySym symbol, Bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), press, CurrentTime);
    XSync(display_, False);
  }
  Display* display_;
};

class GlobalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "no Xvfb";
  }
  OwnXServer server_;
  test::EnvGuard display_env_{"DISPLAY", server_.display()};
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
  EXPECT_EQ(errors[0].message,
            "Ctrl+Alt+F9 is already used by this PC or another program. Choose another key.");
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

TEST(GlobalKeysWithoutDisplay, EveryKeyGetsOneSentence) {
  test::EnvGuard no_display("DISPLAY", std::nullopt);
  Presses presses;
  GlobalKeys keys;
  const std::vector<KeyError> errors = keys.replace({{0, "Ctrl+Alt+F9"}, {1, "K"}}, presses.sink());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].problem, KeyProblem::no_display);
  EXPECT_EQ(errors[0].message,
            "Global keys need an X display, and this desktop has none. Press the button in Montaro "
            "or the "
            "dock instead.");
  EXPECT_EQ(errors[1].problem, KeyProblem::bad_key);
  EXPECT_EQ(errors[1].position, 1u);
}

}  // namespace
}  // namespace montaro::platform
