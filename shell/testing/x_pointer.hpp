#pragma once
// The pointer of the X server, moved and pressed as a user would. Include it last: Xlib defines
// words such as Status as macros.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace montaro::shell::testing {

// Moves the pointer and presses the first button as a user would, through the X server.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (display_) XCloseDisplay(display_);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void move(int x, int y) { send([&] { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); }); }
  void press() { send([&] { XTestFakeButtonEvent(display_, 1, True, CurrentTime); }); }
  void release() { send([&] { XTestFakeButtonEvent(display_, 1, False, CurrentTime); }); }

 private:
  template <class F>
  void send(F&& event) {
    event();
    XFlush(display_);
  }
  Display* display_;
};

}  // namespace montaro::shell::testing
