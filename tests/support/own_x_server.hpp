#pragma once
// For tests that need an X server: an Xvfb of the test's own on a free display, and a second X
// client that presses keys through XTest as a user would, or holds a key of its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace montaro::test {

// An Xvfb on a free display (empty when Xvfb is missing); -displayfd tells when it is ready to take
// clients.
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

// A second X client: presses keys through XTest, or holds a key of its own.
class OtherClient {
 public:
  // `server_keymap`: leaves the server's own keymap, which keeps Ctrl+Alt+F1 to F12.
  explicit OtherClient(const std::string& name, bool server_keymap = false)
      : display_(XOpenDisplay(name.c_str())) {
    if (display_ && !server_keymap) plain_function_keys();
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
  // Whether some other client holds the key: a grab of this client's own is refused. Only while
  // nobody else in the process changes Xlib's error handler.
  bool held_elsewhere(KeySym symbol, unsigned int modifiers) {
    XSync(display_, False);
    refused() = false;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
      if (event->error_code == BadAccess) refused() = true;
      return 0;
    });
    grab(symbol, modifiers);
    XSetErrorHandler(previous);
    const bool held = refused();
    if (!held) {
      XUngrabKey(display_, XKeysymToKeycode(display_, symbol), modifiers,
                 DefaultRootWindow(display_));
      XSync(display_, False);
    }
    return held;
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
  static bool& refused() {
    static bool flag = false;
    return flag;
  }
  Display* display_;
};

}  // namespace montaro::test
