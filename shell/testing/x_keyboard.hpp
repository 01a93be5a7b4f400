#pragma once
// The keyboard of the X server, pressed as a user would: the key goes to the window that has the
// focus. Include it last: Xlib defines words such as Status as macros.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace montaro::shell::testing {

class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  // Presses and lets go of the key with this symbol (XK_space...); false when the server's
  // keyboard has no such key.
  bool tap(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    return true;
  }

 private:
  Display* display_;
};

}  // namespace montaro::shell::testing
