// The GTK host's player surface under a virtual X server: a native child window of the review
// window, where the page asked for it, as any X client sees it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/gtk_snapshot.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gtk_steps.hpp"
#include "shell/testing/xvfb.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines words such as Status as macros.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include "shell/testing/x_pointer.hpp"

namespace montaro::shell {
namespace {

using testing::evaluate;
using testing::Pointer;
using testing::when;

// Lets a unique_ptr own the connection, so XCloseDisplay runs on every way out of a test, the
// early return of an ASSERT included. A unique_ptr does not call its deleter on null, so a failed
// XOpenDisplay needs no check here.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// One X window as the server has it: its place relative to another window, its size, and whether
// it shows.
struct Seen {
  // Stays false when the server does not know the window; the other fields then keep their
  // defaults and say nothing about it.
  bool exists = false;
  bool viewable = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Asking about a destroyed window raises an X error, and Xlib's default handler ends the process
// on one. The tests therefore install a handler that ignores errors before they call this, and a
// lost window comes back as a Seen with exists false.
Seen look_at(Display* display, ::Window window, ::Window relative_to) {
  Seen seen;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return seen;
  seen.exists = true;
  // IsViewable needs the window and all its ancestors to be mapped, so a mapped child of a hidden
  // window does not count as viewable.
  seen.viewable = attributes.map_state == IsViewable;
  seen.width = attributes.width;
  seen.height = attributes.height;
  ::Window child = 0;
  // The position in the attributes is relative to the direct parent. Translating the window's own
  // corner gives the place in relative_to however many windows lie between the two.
  XTranslateCoordinates(display, window, relative_to, 0, 0, &seen.x, &seen.y, &child);
  return seen;
}

// Compares exactly, with no tolerance for a pixel of drift, and is false for a window that does
// not exist.
bool at(const Seen& seen, int x, int y, int width, int height) {
  return seen.exists && seen.x == x && seen.y == y && seen.width == width && seen.height == height;
}

// Whether the window is below the ancestor in the server's tree.
bool descends_from(Display* display, ::Window window, ::Window ancestor) {
  // Climbs one parent at a time and begins with the parent, so a window is not its own descendant.
  // The ancestor is compared before the root, so asking about the root itself still answers true.
  // A window of 0 skips the loop and gives false.
  for (::Window at_window = window; at_window;) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at_window, &root, &parent, &children, &count)) return false;
    // Xlib allocates the list of children on each query, though only the parent is wanted; it is
    // null for a window without children.
    if (children) XFree(children);
    if (parent == ancestor) return true;
    if (parent == root) return false;
    at_window = parent;
  }
  return false;
}

::Window toplevel_of(core::Window& window) {
  // A cast to a reference throws std::bad_cast if the window belongs to another kind of host,
  // which ends the test rather than going on with a wrong pointer.
  auto& host = dynamic_cast<detail::GtkHostWindow&>(window);
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(host.gtk_window()));
  // A widget has no GdkWindow before it is realised; 0 stands for that.
  return own ? gdk_x11_window_get_xid(own) : 0;
}

// Fills the window with the colour from this client, then answers the colour of the screen's
// pixel at the root position: what shows there.
unsigned long fill_and_read(Display* display, ::Window window, unsigned long colour, int root_x,
                            int root_y) {
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, colour);
  // Larger than the surfaces that are filled here; the server clips the drawing to the window, so
  // pixels outside it keep their colour.
  XFillRectangle(display, window, gc, 0, 0, 4096, 4096);
  XFreeGC(display, gc);
  // Sends the queued requests and waits until the server has handled them, so the picture read
  // next already holds the fill.
  XSync(display, False);
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), root_x, root_y, 1, 1, AllPlanes, ZPixmap);
  // No colour read below can equal this value, because those are cut to 24 bits.
  if (!image) return ~0ul;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// Steps a turn of the loop apart, each waiting for its condition (or giving up after a while)
// before the next; a condition still false then is a failure named by the step.
struct Step {
  // Shown with the failure when the condition does not hold in time.
  std::string what;
  std::function<void()> act;
  // Called many times: on the polls, and once more for the final check. It must therefore bear
  // being repeated.
  std::function<bool()> until;
};

// Each step's continuation starts the next one, and past the last step done is called. The
// continuations share ownership of the list, so it outlives the set-up callback that built it. A
// failed step does not stop the chain, so done is still reached and the host can end.
void run_steps(std::shared_ptr<std::vector<Step>> steps, std::size_t next,
               std::function<void()> done) {
  if (next == steps->size()) return done();
  (*steps)[next].act();
  when([steps, next] { return (*steps)[next].until(); },
       [steps, next, done = std::move(done)] {
         // Asked afresh, because this continuation also runs when the wait was given up.
         EXPECT_TRUE((*steps)[next].until()) << (*steps)[next].what;
         run_steps(steps, next + 1, done);
       },
       400);
}

// Refuses each command the page sends, at once and in the caller's thread. The body is a JSON
// string, hence the quotes inside the text.
CommandSink answer_nothing() {
  return [](const std::string&, const std::string& command, const std::string&, Reply reply) {
    reply(false, "\"Command " + command + " not found\"");
  };
}

// Used as a raw pixel value both for the fill and for the comparison after the read.
constexpr unsigned long k_green = 0x00ff00;

// The set-up makes the window and the surface and queues the steps; the steps then drive the shell
// on the host's loop and look at the result through a separate X connection. What they find is
// kept in locals of the test, which outlive the run and are checked once the host has returned.
TEST(GtkPlayerSurface, SitsOverTheReviewPageWhereAskedAndGoesWithIt) {
  if (xvfb::handed_over("GtkPlayerSurface.SitsOverTheReviewPageWhereAskedAndGoesWithIt")) return;
  DisplayHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  // A window that is gone answers an error; that is what some steps wait for.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Pointer pointer;
  ASSERT_TRUE(pointer);
  test::TempDir runtime;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;

  // Declared outside the host's run so that it can be joined after it; destroying a thread that is
  // still joinable ends the process.
  std::thread worker;
  std::optional<std::uint64_t> from_worker;
  std::string worker_error;
  std::string page_clicks;
  bool below_review = false;
  unsigned long on_screen = 0;
  unsigned long beside = 0;
  std::string after_close;
  // What the steps work on, once the host runs; they run on its loop after the set-up has ended.
  core::WindowShell* shell = nullptr;
  std::shared_ptr<core::Window> review;
  ::Window surface = 0;
  ::Window top = 0;
  WebKitWebView* view = nullptr;
  // Measures against the review window's top level, the same origin the requested rectangles use.
  // It reads both window ids at each call, as they are still 0 when the lambda is made.
  auto seen = [&] { return look_at(display.get(), surface, top); };
  // Turns a point in the review window into one on the screen, which both the pixel reading and
  // the pointer work with.
  auto root_of = [&](int x, int y) {
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display.get(), top, DefaultRootWindow(display.get()), x, y, &root_x,
                          &root_y, &child);
    return std::pair{root_x, root_y};
  };
  int code = run_gtk_host(
      options, {}, {}, answer_nothing(), [&](core::WindowShell& running) -> base::Status {
        shell = &running;
        EXPECT_TRUE(shell->can_host_player().ok());
        auto made = shell->create_review_window(true, {});
        if (!made) return base::fail(made.error());
        review = *made;
        // On the main thread the surface is made at once.
        auto created = shell->create_player_surface(*review, {100, 80, 320, 180});
        if (!created) return base::fail(created.error());
        // The answer has two layers: a failed result ends the set-up above, while a result without
        // a surface is recorded as a failure and becomes 0 below.
        EXPECT_TRUE(created->has_value());
        surface = static_cast<::Window>(created->value_or(0));
        top = toplevel_of(*review);
        view = dynamic_cast<detail::GtkHostWindow&>(*review).view();
        auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
            {"shown where asked, in the review window", [] {},
             [&] {
               below_review = descends_from(display.get(), surface, top);
               // The page's load is awaited here too, because later steps compare the pixels
               // beside the surface and run script in the page.
               return below_review && seen().viewable && at(seen(), 100, 80, 320, 180) &&
                      gtk_page_loaded(*review);
             }},
            {"what is drawn into it shows on the screen there",
             [&] {
               // The middle of the surface: 100 + 320 / 2 = 260 and 80 + 180 / 2 = 170.
               auto [x, y] = root_of(260, 170);
               on_screen = fill_and_read(display.get(), surface, k_green, x, y);
               // Beside it the page shows, untouched by the fill.
               auto [beside_x, beside_y] = root_of(421, 170);
               // The surface covers the columns 100 to 419, so 421 lies just outside it on the
               // same row. The fill would reach that column if it were not clipped to the surface.
               beside = fill_and_read(display.get(), surface, k_green, beside_x, beside_y);
             },
             [] { return true; }},
            {"the page has its clicks beside the surface",
             [&] {
               evaluate(view,
                        "window.seenClicks = [];"
                        "addEventListener('mousedown', (e) => "
                        "seenClicks.push(`${e.clientX},${e.clientY}`));"
                        "'listening'",
                        [&](std::string) {
                          // Left of the surface, which starts at 100, and below it, as it ends at
                          // 80 + 180 = 260. The click is sent from the script's answer, so the
                          // listener is in place before it.
                          auto [x, y] = root_of(40, 400);
                          pointer.move(x, y);
                          pointer.press();
                          pointer.release();
                        });
             },
             [&] {
               // The answer arrives through a callback, so a poll may compare what an earlier one
               // brought. Clicks are joined by spaces, so a second, unwanted click would break the
               // match as well.
               evaluate(view, "seenClicks.join(' ')",
                        [&](std::string clicks) { page_clicks = std::move(clicks); });
               return page_clicks == "40,400";
             }},
            {"moved and sized",
             [&] {
               shell->place_player_surface(surface, {300, 200, 64, 48});
             },
             [&] { return seen().viewable && at(seen(), 300, 200, 64, 48); }},
            {"hidden at no width",
             [&] {
               // The height stays 48, so the missing width alone has to hide the surface. It must
               // still exist, as the next step shows it again.
               shell->place_player_surface(surface, {300, 200, 0, 48});
             },
             [&] { return seen().exists && !seen().viewable; }},
            {"shown again",
             [&] {
               shell->place_player_surface(surface, {10, 20, 30, 40});
             },
             [&] { return seen().viewable && at(seen(), 10, 20, 30, 40); }},
            {"the 32-bit edges are clamped",
             [&] {
               // The smallest x becomes -16384, while y and both sizes become 16384; X carries
               // positions as signed 16-bit numbers, and these fit. The surface still counts as
               // viewable, since that depends on mapping and not on being within the screen.
               shell->place_player_surface(surface, {INT_MIN, INT_MAX, INT_MAX, INT_MAX});
             },
             [&] { return seen().viewable && at(seen(), -16384, 16384, 16384, 16384); }},
            {"hidden at the negative edge",
             [&] {
               // A negative width counts as none, so the surface hides although its height is 5.
               shell->place_player_surface(surface, {INT_MAX, INT_MIN, INT_MIN, 5});
             },
             [&] { return seen().exists && !seen().viewable; }},
            {"a surface nobody made is left alone",
             [&] {
               // Neither this number nor 0 came from create_player_surface. The real surface is
               // placed afterwards: finding it at 5, 6 with 70 by 80 shows that the calls before
               // neither moved nor destroyed it.
               shell->place_player_surface(surface + 1, {0, 0, 10, 10});
               shell->destroy_player_surface(surface + 1);
               shell->destroy_player_surface(0);
               shell->place_player_surface(surface, {5, 6, 70, 80});
             },
             [&] { return seen().viewable && at(seen(), 5, 6, 70, 80); }},
            {"destroyed", [&] { shell->destroy_player_surface(surface); },
             [&] { return !seen().exists; }},
            {"one made from another thread, as the core may ask",
             [&] {
               // The call is made off the loop's thread, and the step returns at once, so the loop
               // keeps turning while the worker waits for its answer.
               worker = std::thread([&] {
                 auto answer = shell->create_player_surface(*review, {50, 60, 70, 80});
                 if (answer) from_worker = answer->value_or(0);
                 if (!answer) worker_error = answer.error().full_text();
               });
             },
             [&] {
               if (!from_worker) return false;
               auto other = look_at(display.get(), static_cast<::Window>(*from_worker), top);
               return other.viewable && at(other, 50, 60, 70, 80);
             }},
            {"it goes with its window",
             [&] { gtk_window_close(dynamic_cast<detail::GtkHostWindow&>(*review).gtk_window()); },
             [&] {
               // Two things must follow from the close: the shell no longer finds the window by
               // its label, and the server no longer has the surface. The top level is gone by
               // then too, but look_at returns before it uses it.
               return shell->window("review") == nullptr && from_worker &&
                      !look_at(display.get(), static_cast<::Window>(*from_worker), top).exists;
             }},
            {"and after that, placing and destroying it do nothing",
             [&] {
               shell->place_player_surface(*from_worker, {1, 2, 3, 4});
               shell->destroy_player_surface(*from_worker);
               // The test still holds the review object, so the call has a valid argument although
               // the GTK window behind it is gone. It has to answer with an error; "made" would
               // fail the comparison at the end.
               auto late = shell->create_player_surface(*review, {1, 2, 3, 4});
               after_close = late ? "made" : late.error().full_text();
             },
             [] { return true; }},
        });
        // The first step's act runs right here, inside the set-up, and is empty for that reason;
        // the later ones run from the loop.
        run_steps(steps, 0, [&] {
          review.reset();  // the host's windows end with the host
          shell->exit(0);
        });
        return {};
      });
  // The worker was never started if the set-up failed, and joining such a thread would throw.
  if (worker.joinable()) worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(below_review);
  EXPECT_EQ(on_screen, k_green) << std::hex << on_screen;
  EXPECT_NE(beside, k_green);
  EXPECT_EQ(page_clicks, "40,400");
  EXPECT_EQ(worker_error, "");
  EXPECT_EQ(after_close, "The window for the player is closed.");
}

// The core may make the surface before the review window first shows; it shows with the window.
TEST(GtkPlayerSurface, MadeInAHiddenWindowShowsWithIt) {
  if (xvfb::handed_over("GtkPlayerSurface.MadeInAHiddenWindowShowsWithIt")) return;
  DisplayHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  test::TempDir runtime;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  Seen while_hidden;
  Seen once_shown;
  int code = run_gtk_host(
      options, {}, {}, answer_nothing(), [&](core::WindowShell& shell) -> base::Status {
        auto made = shell.create_review_window(false, {});
        if (!made) return base::fail(made.error());
        auto created = shell.create_player_surface(**made, {200, 150, 400, 300});
        if (!created) return base::fail(created.error());
        auto surface = static_cast<::Window>(created->value_or(0));
        auto top = toplevel_of(**made);
        // Looked at before show(): the surface already exists on the server, but its unmapped top
        // level keeps it from being viewable.
        while_hidden = look_at(display.get(), surface, top);
        (void)(*made)->show();
        // The ids are copied because they are locals of the set-up, which has returned by the time
        // the loop polls; the display and the result live in the test itself. Each look overwrites
        // once_shown, so the last one is left for the checks below.
        auto look = [&, surface, top] { return once_shown = look_at(display.get(), surface, top); };
        // The host is told to exit even when the wait is given up, so a wrong place shows as a
        // failed check with its numbers and not as a test that hangs.
        when([look] { return look().viewable && at(look(), 200, 150, 400, 300); },
             [&shell] { shell.exit(0); }, 400);
        return {};
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(while_hidden.exists);
  EXPECT_FALSE(while_hidden.viewable);
  EXPECT_TRUE(once_shown.viewable);
  EXPECT_TRUE(at(once_shown, 200, 150, 400, 300))
      << once_shown.x << "," << once_shown.y << " " << once_shown.width << "x" << once_shown.height;
}

}  // namespace
}  // namespace montaro::shell
