// A clip under review plays in the GTK host under a virtual X server: the page's player commands
// go through the real dispatcher, and the picture shows in the review window as any X client sees
// it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/core/app.hpp"
#include "app/core/windows.hpp"
#include "app/review/player/mpv_api.hpp"
#include "app/review/player/player.hpp"
#include "app/review/review_session.hpp"
#include "app/review/review_window.hpp"
#include "app/runtime/runtime.hpp"
#include "app/startup/composition.hpp"
#include "base/clock.hpp"
#include "json/writer.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/gtk_snapshot.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gtk_steps.hpp"
#include "shell/testing/xvfb.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines words such as Status as macros.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
using testing::when;

struct XCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XHandle = std::unique_ptr<Display, XCloser>;

// Where the stage is in the review window, in the page's pixels.
constexpr int k_stage_x = 100;
constexpr int k_stage_y = 80;
constexpr int k_stage_w = 640;
constexpr int k_stage_h = 360;

// Ten seconds of a moving, colourful picture with two sound tracks of different tones.
bool make_two_track_clip(const fs::path& out) {
  return test::make_media(
      "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=2000:sample_rate=48000 -map 0:v -map 1:a -map 2:a -t 10 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac",
      out);
}

// The library's picture output puts the process's X error handler back to Xlib's own (which ends
// the process) when it shuts down; the test's questions about windows that may be gone must not.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
bool x_handler_replaced = false;
void quiet_x_errors() {
  if (XSetErrorHandler(ignore_x_error) != ignore_x_error) x_handler_replaced = true;
}

::Window top_of(core::Window& window) {
  auto& host = dynamic_cast<detail::GtkHostWindow&>(window);
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(host.gtk_window()));
  return own ? gdk_x11_window_get_xid(own) : 0;
}

// The window at exactly this place and size below `top`, searched depth first: the surface the
// shell made for the player, found the way any X client would.
::Window window_at(Display* display, ::Window top, ::Window under, int x, int y, int width,
                   int height) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  quiet_x_errors();
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && attributes.width == width &&
        attributes.height == height) {
      int at_x = 0, at_y = 0;
      ::Window child = 0;
      XTranslateCoordinates(display, children[i], top, 0, 0, &at_x, &at_y, &child);
      if (at_x == x && at_y == y) found = children[i];
    }
    if (!found) found = window_at(display, top, children[i], x, y, width, height);
  }
  if (children) XFree(children);
  return found;
}

bool window_exists(Display* display, ::Window window) {
  quiet_x_errors();
  XWindowAttributes attributes{};
  return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
}

// What the screen shows in a rectangle of `top`, as 0xRRGGBB pixels row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned long> pixels;
};

Picture read_screen(Display* display, ::Window top, int x, int y, int width, int height) {
  Picture picture;
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, top, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XSync(display, False);
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), root_x, root_y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      picture.pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
  XDestroyImage(image);
  return picture;
}

// A frame of the test picture: mostly not black, and many colours (an unpainted window is one).
bool shows_a_frame(const Picture& picture) {
  if (picture.pixels.empty()) return false;
  std::size_t dark = 0;
  std::set<unsigned long> colours;
  for (unsigned long pixel : picture.pixels) {
    const unsigned long r = pixel >> 16, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    dark += r + g + b < 48 ? 1 : 0;
    if (colours.size() < 64) colours.insert(pixel);
  }
  return dark * 2 < picture.pixels.size() && colours.size() >= 32;
}

std::size_t pixels_changed(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size()) return a.pixels.size() + b.pixels.size();
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return changed;
}

// Saves the picture as a PNG in the build's artifacts folder; answers its path, empty on failure.
std::string save_png(const Picture& picture, const std::string& name) {
  if (picture.pixels.empty()) return {};
  const fs::path folder = test::build_dir() / "artifacts";
  fs::create_directories(folder);
  const fs::path out = folder / name;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  guchar* bytes = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int row = 0; row < picture.height; ++row) {
    for (int column = 0; column < picture.width; ++column) {
      const unsigned long pixel =
          picture.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width) +
                         static_cast<std::size_t>(column)];
      guchar* at = bytes + row * stride + column * 3;
      at[0] = static_cast<guchar>(pixel >> 16);
      at[1] = static_cast<guchar>(pixel >> 8);
      at[2] = static_cast<guchar>(pixel);
    }
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, out.c_str(), "png", &error, nullptr);
  if (error) g_error_free(error);
  g_object_unref(pixbuf);
  return saved ? out.string() : std::string();
}

// The library's text for a property, or "" when the player has none.
std::string property(const char* name) {
  auto value = review::player::player_get(name);
  return value && *value ? **value : std::string();
}

double seconds(const char* name) {
  const std::string text = property(name);
  return text.empty() ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

bool near_seconds(double at, double wanted) { return std::abs(at - wanted) < 0.045; }

// A step on the host's loop: what it does, then what it waits for (the tries bound only ends a
// broken run); a condition still false then fails the test with the step's name.
struct PlayStep {
  std::string what;
  std::function<void()> act;
  std::function<bool()> until;
};

void run_play_steps(std::shared_ptr<std::vector<PlayStep>> steps, std::size_t next,
                    std::function<void()> done) {
  if (next == steps->size()) return done();
  (*steps)[next].act();
  when([steps, next] { return (*steps)[next].until(); },
       [steps, next, done = std::move(done)] {
         const bool reached = (*steps)[next].until();
         EXPECT_TRUE(reached) << (*steps)[next].what << " (time-pos " << property("time-pos")
                              << ")";
         // The rest waits on this one; a failed step ends the run at once.
         if (!reached) return done();
         run_play_steps(steps, next + 1, done);
       },
       1200);
}

TEST(GtkPlayerPlay, AClipUnderReviewPlaysInTheReviewWindow) {
  if (xvfb::handed_over("GtkPlayerPlay.AClipUnderReviewPlaysInTheReviewWindow")) return;
  if (!test::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg to make the clip";
  if (auto loaded = review::player::load_mpv(nullptr); !loaded)
    GTEST_SKIP() << "libmpv doesn't load here: " << loaded.error().message();
  XHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  // A window that is gone answers an error; that is what some steps wait for.
  XSetErrorHandler(ignore_x_error);
  test::TempDir media;
  const fs::path clip = media.path() / "two tracks.mp4";
  ASSERT_TRUE(make_two_track_clip(clip));

  // The core as the program builds it, with a state of the test's own.
  runtime::Runtime runtime{2};
  core::App app(runtime);
  core::WindowController windows(app, base::system_clock());
  commands::Dispatcher dispatcher(app);
  startup::add_program_commands(dispatcher, {});
  test::TestState t;
  // What the page would send, as the host delivers it: on its main thread, from the review window.
  struct Answer {
    bool answered = false;
    bool ok = false;
    std::string json;
  };
  auto call = [&dispatcher](const std::string& name, const std::string& args) {
    auto answer = std::make_shared<Answer>();
    dispatcher.invoke({name, args, false, "review",
                       [answer](bool ok, std::string json, std::string, commands::ReplyBody) {
                         *answer = {true, ok, std::move(json)};
                       }});
    return answer;
  };
  CommandSink sink = [&dispatcher](const std::string& label, const std::string& name,
                                   const std::string& args, Reply reply) {
    if (commands::find_command(name) == nullptr)
      return reply(false, json::quote(commands::not_found_text(name)));
    dispatcher.invoke({name, args, false, label, std::move(reply)});
  };
  const std::string open_args = R"({"file":)" + json::quote(clip.string()) +
                                R"(,"rect":[100,80,640,360],"volumes":[1,1],"startMs":0})";
  auto act = [&call](const std::string& what, const std::string& value = "") {
    const std::string args =
        R"({"what":")" + what + "\"" + (value.empty() ? "" : R"(,"value":)" + value) + "}";
    auto answer = call("player_do", args);
    EXPECT_TRUE(answer->answered && answer->ok) << what << " " << value << ": " << answer->json;
  };

  test::TempDir runtime_folder;
  GtkHostOptions options;
  options.runtime_folder = runtime_folder.path();
  options.single_instance = false;

  ::Window top = 0;
  ::Window surface = 0;
  std::shared_ptr<Answer> opened;
  std::shared_ptr<Answer> closed;
  Picture first;
  Picture second;
  Picture again;
  double first_at = 0;
  double speed_from = 0;
  std::string screenshot;
  std::string speed_read;
  // The process's X error handler as GDK set it, and after each way a player ends: a player's
  // picture output leaves Xlib's own, which ends the process at the next error.
  XErrorHandler gdk_handler = nullptr;
  XErrorHandler after_close = nullptr;
  XErrorHandler after_window = nullptr;
  auto review_window = [&app] { return app.shell().window("review"); };
  auto stage = [&] {
    return read_screen(display.get(), top, k_stage_x, k_stage_y, k_stage_w, k_stage_h);
  };
  auto find_surface = [&] {
    surface = window_at(display.get(), top, top, k_stage_x, k_stage_y, k_stage_w, k_stage_h);
    return surface != 0;
  };
  auto at_seconds = [](double wanted) {
    return [wanted] { return near_seconds(seconds("time-pos"), wanted); };
  };

  int code = run_gtk_host(
      options, windows.handlers(), {}, sink, [&](core::WindowShell& shell) -> base::Status {
        app.attach_shell(shell);
        app.install_state(t.state);
        gdk_handler = XSetErrorHandler(ignore_x_error);
        XSetErrorHandler(gdk_handler);
        review::ReviewSession session;
        session.name = clip.filename().string();
        session.file = clip.string();
        session.path = "clips/" + session.name;
        review::open_review(app, *t.state, session);
        auto steps = std::make_shared<std::vector<PlayStep>>(std::vector<PlayStep>{
            {"the review window shows its page", [] {},
             [&] {
               auto window = review_window();
               if (!window || !gtk_page_loaded(*window)) return false;
               top = top_of(*window);
               return top != 0;
             }},
            {"player_open answers, and its surface shows over the page where asked",
             [&] { opened = call("player_open", open_args); },
             [&] { return opened->answered && find_surface(); }},
            {"the clip is loaded, paused at its start",
             [&] { EXPECT_TRUE(opened->ok) << opened->json; },
             [&] { return property("pause") == "yes" && near_seconds(seconds("time-pos"), 0); }},
            {"playing, the child window shows frames", [&] { act("play"); },
             [&] {
               if (!(seconds("time-pos") > 0.5)) return false;
               first = stage();
               first_at = seconds("time-pos");
               return shows_a_frame(first);
             }},
            {"and the picture changes as the clip plays on", [] {},
             [&] {
               if (!(seconds("time-pos") > first_at + 0.4)) return false;
               second = stage();
               return shows_a_frame(second) && pixels_changed(first, second) > 1000;
             }},
            {"the whole window is saved",
             [&] {
               auto window = review_window();
               int width = 0, height = 0;
               if (window) {
                 auto* gtk = dynamic_cast<detail::GtkHostWindow&>(*window).gtk_window();
                 gtk_window_get_size(gtk, &width, &height);
               }
               screenshot = save_png(read_screen(display.get(), top, 0, 0, width, height),
                                     "review-window-playing.png");
               std::cout << "review window while playing: " << screenshot << std::endl;
             },
             [&] { return !screenshot.empty(); }},
            {"paused", [&] { act("pause"); }, [] { return property("pause") == "yes"; }},
            {"seek to 4 s", [&] { act("seek", "4000"); }, at_seconds(4)},
            {"a frame forward", [&] { act("frame", "0"); }, at_seconds(4.04)},
            {"another frame forward", [&] { act("frame", "0"); }, at_seconds(4.08)},
            {"a frame back", [&] { act("frame", "-1"); }, at_seconds(4.04)},
            {"seek back to 1.5 s", [&] { act("seek", "1500"); }, at_seconds(1.5)},
            {"speed 2",
             [&] {
               act("speed", "2");
               speed_read = property("speed");
               speed_from = seconds("time-pos");
               act("play");
             },
             [&] { return seconds("time-pos") > speed_from + 1; }},
            {"paused again, the stage still shows the clip", [&] { act("pause"); },
             [&] { return property("pause") == "yes" && shows_a_frame(stage()); }},
            {"player_close: the surface is gone",
             [&] {
               closed = call("player_close", "{}");
               after_close = XSetErrorHandler(ignore_x_error);
             },
             [&] {
               return closed->answered && !window_exists(display.get(), surface) &&
                      !review::player::player_open_now();
             }},
            {"opened again", [&] { opened = call("player_open", open_args); },
             [&] { return opened->answered && opened->ok && find_surface(); }},
            {"playing again", [&] { act("play"); },
             [&] {
               again = stage();
               return seconds("time-pos") > 0.3 && shows_a_frame(again);
             }},
            {"closing the review window takes the player and its surface",
             [&] {
               auto window = review_window();
               if (window)
                 gtk_window_close(dynamic_cast<detail::GtkHostWindow&>(*window).gtk_window());
             },
             [&] {
               if (review_window() != nullptr) return false;
               if (after_window == nullptr) after_window = XSetErrorHandler(ignore_x_error);
               return !window_exists(display.get(), surface) && !review::player::player_open_now();
             }},
        });
        // The player goes before the host's windows do, as when the user closes the window first.
        run_play_steps(steps, 0, [&shell, &app, &again] {
          if (!again.pixels.empty() && !shows_a_frame(again))
            std::cout << "reopened: " << save_png(again, "reopened.png") << " vo "
                      << property("current-vo") << " configured " << property("vo-configured")
                      << std::endl;
          review::player::close_player(app);
          shell.exit(0);
        });
        return {};
      });
  runtime.shutdown();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shows_a_frame(first));
  EXPECT_GT(pixels_changed(first, second), 1000u);
  EXPECT_EQ(speed_read, "2.000000");
  EXPECT_FALSE(screenshot.empty());
  EXPECT_FALSE(review::player::player_open_now());
  EXPECT_TRUE(x_handler_replaced) << "the player's output set an X error handler of its own";
  EXPECT_EQ(after_close, gdk_handler);
  EXPECT_EQ(after_window, gdk_handler);
}

}  // namespace
}  // namespace montaro::shell
