// Global keys on X: a thread with its own connection grabs each key on the root window, in every
// NumLock and CapsLock state, and reads the presses until it is woken to stop.

#include "platform/linux/global_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/global_keys.hpp"
#include "platform/key_text.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace montaro::platform {

namespace linux_keys {

// Maps a virtual key code to an X key symbol. Letters, digits, function keys and the number pad's
// digits are runs in both numberings, so an offset is enough: 0x43 ('C') is XK_a + 2, which is
// XK_c, and 0x7B is XK_F1 + 11, which is XK_F12. Letters use the lower-case symbols, as Shift
// travels separately as a modifier. A code without an entry, such as 0x6C, gives 0.
unsigned long key_symbol(std::uint32_t virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return XK_a + (virtual_key - 'A');
  if (virtual_key >= '0' && virtual_key <= '9') return XK_0 + (virtual_key - '0');
  if (virtual_key >= 0x70 && virtual_key <= 0x87) return XK_F1 + (virtual_key - 0x70);
  if (virtual_key >= 0x60 && virtual_key <= 0x69) return XK_KP_0 + (virtual_key - 0x60);
  switch (virtual_key) {
    case 0x6A:
      return XK_KP_Multiply;
    case 0x6B:
      return XK_KP_Add;
    case 0x6D:
      return XK_KP_Subtract;
    case 0x6E:
      return XK_KP_Decimal;
    case 0x6F:
      return XK_KP_Divide;
    case 0x2D:
      return XK_Insert;
    case 0x2E:
      return XK_Delete;
    case 0x24:
      return XK_Home;
    case 0x23:
      return XK_End;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x13:
      return XK_Pause;
    case 0x91:
      return XK_Scroll_Lock;
    case 0x20:
      return XK_space;
    default:
      return 0;
  }
}

}  // namespace linux_keys

namespace {

// The longest that replace blocks its caller while the new thread opens the display and makes its
// grabs.
constexpr auto k_report_wait = std::chrono::seconds(5);

// Xlib's error handler is one for the whole process: ours is in place only while the grabs are
// made, takes the errors of the key thread's own connection and passes every other on.
std::mutex g_handler_mutex;
// Written by grab under g_handler_mutex, so two key threads can't save each other's handler as the
// previous one.
XErrorHandler g_previous_handler = nullptr;
// Thread-local, so an error raised on another thread finds null here and goes to the previous
// handler.
thread_local Display* t_grabbing_display = nullptr;
// Set by on_x_error and read by grab_one, which clears it before each key.
thread_local bool t_access_refused = false;

// Returning lets the program go on; Xlib's default handler would end the process when another
// client already holds a key.
int on_x_error(Display* display, XErrorEvent* event) {
  if (display == t_grabbing_display) {
    if (event->error_code == BadAccess) t_access_refused = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Finds which modifier bit the symbol's key is bound to, as this differs between keymaps. The map
// holds 8 rows of max_keypermod key codes each: with 4 per row, index 17 lies in row 4 and gives 1
// << 4, which is Mod2Mask. The lowest matching row wins, and the fallback serves when the key is
// in none.
unsigned int modifier_mask(Display* display, KeySym symbol, unsigned int fallback) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = 0;
  if (map && code != 0) {
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == code) mask = 1u << modifier;
      }
    }
  }
  if (map) XFreeModifiermap(map);
  return mask != 0 ? mask : fallback;
}

// A key with its modifiers but without the lock bits, so one entry stands for all four grabbed
// variants. The ordering makes it usable as a map key.
struct Grab {
  KeyCode code;
  unsigned int modifiers;
  bool operator<(const Grab& other) const {
    return std::pair(code, modifiers) < std::pair(other.code, other.modifiers);
  }
};

// Carries the outcome of the grabs from the key thread to replace. Both hold it by shared_ptr, so
// a thread that reports after the wait has run out still writes to a living object.
struct Report {
  std::mutex mutex;
  std::condition_variable ready;
  // Unset means no report yet; an empty list means that every key was grabbed.
  std::optional<std::vector<KeyError>> errors;

  void send(std::vector<KeyError> sent) {
    std::lock_guard lock(mutex);
    errors = std::move(sent);
    ready.notify_all();
  }
};

// Holds the grabs on one connection and turns presses into positions for the sink. It is built,
// used and dropped on the key thread. The display is borrowed: key_thread_body opens it before and
// closes it after.
class KeyThread {
 public:
  KeyThread(Display* display, KeyPressSink sink) : display_(display), sink_(std::move(sink)) {
    root_ = DefaultRootWindow(display_);
    num_lock_ = modifier_mask(display_, XK_Num_Lock, Mod2Mask);
    super_ = modifier_mask(display_, XK_Super_L, Mod4Mask);
  }

  // Grabs every key it can; answers the keys it couldn't.
  std::vector<KeyError> grab(const std::vector<KeyRequest>& requests) {
    std::vector<KeyError> errors;
    std::lock_guard handler_lock(g_handler_mutex);
    t_grabbing_display = display_;
    g_previous_handler = XSetErrorHandler(on_x_error);
    for (const KeyRequest& request : requests) {
      if (auto problem = grab_one(request)) errors.push_back(std::move(*problem));
    }
    // Xlib buffers requests and errors arrive later, so this round trip brings in the last ones
    // while our handler is still in place.
    XSync(display_, False);
    XSetErrorHandler(g_previous_handler);
    t_grabbing_display = nullptr;
    return errors;
  }

  bool holds_keys() const { return !positions_.empty(); }

  // Reads presses until the wake descriptor is written, then lets go of the keys.
  void run(int wake_fd) {
    // A held key repeats as presses only; each press is passed on once until its release.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    std::set<KeyCode> held;
    for (;;) {
      // XPending also counts events that Xlib has already read into its own queue. Those no longer
      // make the socket readable, so the queue must be empty before poll waits.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress) on_press(event.xkey, held);
        if (event.type == KeyRelease) held.erase(static_cast<KeyCode>(event.xkey.keycode));
        // Without this, Xlib would go on translating keys with its cached copy of the old keymap.
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The wake descriptor is never read, so it stays readable: a stop asked for before this loop
      // began is still seen.
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    }
    for (const auto& [grab, position] : positions_) {
      for (unsigned int lock : lock_variants())
        XUngrabKey(display_, grab.code, grab.modifiers | lock, root_);
    }
    XSync(display_, False);
  }

 private:
  // A grab matches the modifier state exactly, so a key grabbed without NumLock would be missed
  // while NumLock is on. With NumLock on Mod2 the four masks are 0, 2, 16 and 18.
  std::vector<unsigned int> lock_variants() const {
    return {0u, LockMask, num_lock_, num_lock_ | LockMask};
  }

  // Answers nothing when the key is grabbed in all its lock variants, or else the problem. Must
  // run within grab, which installs the error handler that sets t_access_refused.
  std::optional<KeyError> grab_one(const KeyRequest& request) {
    auto parsed = key_display_name(request.key);
    if (!parsed) return KeyError{request.position, KeyProblem::bad_key, std::move(parsed.error())};
    const KeyCode code = XKeysymToKeycode(display_, linux_keys::key_symbol(parsed->virtual_key));
    if (code == 0) {
      return KeyError{request.position, KeyProblem::bad_key,
                      "This keyboard has no " + request.key + " key. Choose another key."};
    }
    unsigned int modifiers = 0;
    if (parsed->modifiers & k_mod_control) modifiers |= ControlMask;
    if (parsed->modifiers & k_mod_alt) modifiers |= Mod1Mask;
    if (parsed->modifiers & k_mod_shift) modifiers |= ShiftMask;
    if (parsed->modifiers & k_mod_win) modifiers |= super_;
    // Checked before grabbing, since the server would grant this grab and no error would tell of
    // it.
    if (switches_console(code, modifiers))
      return KeyError{request.position, KeyProblem::for_consoles, {}};
    const Grab grab{code, modifiers};
    // Two requests for one key: the first button keeps it.
    if (positions_.contains(grab)) return KeyError{request.position, KeyProblem::taken, {}};

    // Errors from earlier requests arrive here, before the flag is cleared, so they aren't blamed
    // on this key.
    XSync(display_, False);
    t_access_refused = false;
    for (unsigned int lock : lock_variants()) {
      XGrabKey(display_, code, modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // Waits until the server has answered all four grabs; only then does the flag tell whether one
    // was refused.
    XSync(display_, False);
    if (t_access_refused) {
      // Only our own grabs are released: the other client's hold on the key stays.
      for (unsigned int lock : lock_variants()) XUngrabKey(display_, code, modifiers | lock, root_);
      XSync(display_, False);
      return KeyError{request.position, KeyProblem::taken, {}};
    }
    // Entered only after every variant was granted, so run releases just what is held and a
    // refused key can be asked for again.
    positions_.emplace(grab, request.position);
    return std::nullopt;
  }

  // The server's keymap gives Ctrl+Alt+F1 to F12 a console switch, which the server acts on
  // itself: a grab of such a key is granted but never sees a press.
  bool switches_console(KeyCode code, unsigned int modifiers) const {
    unsigned int consumed = 0;
    KeySym symbol = NoSymbol;
    if (!XkbLookupKeySym(display_, code, modifiers, &consumed, &symbol)) return false;
    return symbol >= XF86XK_Switch_VT_1 && symbol <= XF86XK_Switch_VT_12;
  }

  // Runs on the key thread, and so does the sink: a slow sink holds up later presses and the stop.
  void on_press(const XKeyEvent& event, std::set<KeyCode>& held) {
    const unsigned int wanted = ControlMask | Mod1Mask | ShiftMask | super_;
    // Strips the lock bits to get back to the stored form. Ctrl+Alt with both locks on arrives as
    // 4 + 8 + 2 + 16 = 30 and is looked up as 12.
    const Grab grab{static_cast<KeyCode>(event.keycode),
                    event.state & wanted & ~(num_lock_ | LockMask)};
    const auto found = positions_.find(grab);
    if (found == positions_.end()) return;
    // insert answers false while the key is still down, which stops its repeats. Only the key code
    // counts, so the same key with other modifiers also waits for the release.
    if (!held.insert(grab.code).second) return;
    sink_(found->second);
  }

  Display* display_;
  KeyPressSink sink_;
  Window root_;
  unsigned int num_lock_;
  unsigned int super_;
  std::map<Grab, std::uint32_t> positions_;
};

// The thread's whole life. It takes its arguments by value, as replace may return before it is
// done, and it sends one report on either path.
void key_thread_body(std::string display_name, std::vector<KeyRequest> requests, KeyPressSink sink,
                     int wake_fd, std::shared_ptr<Report> report) {
  Display* display = display_name.empty() ? nullptr : XOpenDisplay(display_name.c_str());
  if (!display) {
    std::vector<KeyError> errors;
    for (const KeyRequest& request : requests) {
      // Without a display the keys are still parsed, so a badly written key is reported as such
      // and not as a display problem.
      auto parsed = key_display_name(request.key);
      if (!parsed) {
        errors.push_back({request.position, KeyProblem::bad_key, std::move(parsed.error())});
      } else {
        errors.push_back({request.position, KeyProblem::no_display, {}});
      }
    }
    report->send(std::move(errors));
    return;
  }
  KeyThread keys(display, std::move(sink));
  report->send(keys.grab(requests));
  // With no key granted there is nothing to wait for, so the thread ends at once.
  if (keys.holds_keys()) keys.run(wake_fd);
  XCloseDisplay(display);
}

}  // namespace

// Owns the thread and the descriptor that stops it; destroying it blocks until the thread has let
// go of its keys.
struct GlobalKeys::Running {
  std::thread thread;
  int wake_fd = -1;

  ~Running() {
    const std::uint64_t one = 1;
    // Wakes the poll in run; without it the join could wait forever.
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
    if (thread.joinable()) thread.join();
    // Closed only after the join, because the thread polls this descriptor until it ends.
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

// DISPLAY is read once, so a later change to the variable doesn't reach this object.
GlobalKeys::GlobalKeys() {
  const char* name = std::getenv("DISPLAY");
  if (name != nullptr) display_ = name;
}
GlobalKeys::~GlobalKeys() = default;

// Swaps the whole set of keys and answers those that couldn't be had. Keys that were grabbed work
// even when others are listed as errors. An empty request just stops the old set.
std::vector<KeyError> GlobalKeys::replace(const std::vector<KeyRequest>& requests,
                                          KeyPressSink sink) {
  // A thread that missed its report is still stopped here, so its keys are free for the next.
  running_.reset();
  if (requests.empty()) return {};

  auto running = std::make_unique<Running>();
  running->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  // Prepared up front as the answer for three cases: no wake descriptor, no thread, or no report
  // in time.
  std::vector<KeyError> not_started;
  for (const KeyRequest& request : requests) {
    not_started.push_back(
        {request.position, KeyProblem::not_started, "The keys didn't start. Restart Montaro."});
  }
  if (running->wake_fd < 0) return not_started;
  auto report = std::make_shared<Report>();
  try {
    running->thread =
        std::thread(key_thread_body, display_, requests, std::move(sink), running->wake_fd, report);
  } catch (const std::system_error&) {
    return not_started;
  }
  std::unique_lock lock(report->mutex);
  // The predicate covers a report sent before the wait began as well as wake-ups without one.
  const bool reported =
      report->ready.wait_for(lock, k_report_wait, [&] { return report->errors.has_value(); });
  std::vector<KeyError> errors = reported ? std::move(*report->errors) : std::move(not_started);
  lock.unlock();
  // Kept even when the report is late, so the next call or the destructor can stop the thread.
  running_ = std::move(running);
  return errors;
}

}  // namespace montaro::platform
