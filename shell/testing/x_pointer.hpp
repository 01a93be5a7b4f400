#pragma once
// The pointer of the X server, moved and pressed as a user would. Include it last: Xlib defines
// words such as Status as macros.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace montaro::shell::testing {

// Moves the pointer and presses its buttons (the first unless told) as a user would, through the
// X server, which maps them as the user set the mouse up.
class Pointer {
 public:
  Pointer() : display_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (display_) XCloseDisplay(display_);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void move(int x, int y) {
    send([&] { XTestFakeMotionEvent(display_, -1, x, y, CurrentTime); });
  }
  void press(unsigned button = 1) {
    send([&] { XTestFakeButtonEvent(display_, button, True, CurrentTime); });
  }
  void release(unsigned button = 1) {
    send([&] { XTestFakeButtonEvent(display_, button, False, CurrentTime); });
  }
  // Sets the mouse up for the left hand (the first and third buttons swapped) or back.
  bool swap_buttons(bool left_handed) {
    unsigned char map[256];
    const int buttons = XGetPointerMapping(display_, map, sizeof map);
    if (buttons < 3) return false;
    for (int i = 0; i < buttons; ++i) map[i] = static_cast<unsigned char>(i + 1);
    if (left_handed) {
      map[0] = 3;
      map[2] = 1;
    }
    const bool set = XSetPointerMapping(display_, map, buttons) == MappingSuccess;
    XSync(display_, False);
    return set;
  }

 private:
  template <class F>
  void send(F&& event) {
    event();
    XFlush(display_);
  }
  Display* display_;
};

}  // namespace montaro::shell::testing
