#pragma once
// What the player tests in the GTK host share: a two-track clip, the core wired as the program
// wires it, the player's surface and picture as any X client sees them, and steps on the host's
// loop. Include it last: Xlib defines words such as Status as macros.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/core/app.hpp"
#include "app/core/windows.hpp"
#include "app/media/media_registry.hpp"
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
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

namespace montaro::shell::testing {

struct XCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XHandle = std::unique_ptr<Display, XCloser>;

// Ten seconds of a moving, colourful picture with two sound tracks of different tones.
inline bool make_two_track_clip(const std::filesystem::path& out) {
  return test::make_media(
      "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=2000:sample_rate=48000 -map 0:v -map 1:a -map 2:a -t 10 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac",
      out);
}

// The library's picture output puts the process's X error handler back to Xlib's own (which ends
// the process) when it shuts down; the test's questions about windows that may be gone must not.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }
inline bool x_handler_replaced = false;
inline void quiet_x_errors() {
  if (XSetErrorHandler(ignore_x_error) != ignore_x_error) x_handler_replaced = true;
}

inline ::Window top_of(core::Window& window) {
  auto& host = dynamic_cast<detail::GtkHostWindow&>(window);
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(host.gtk_window()));
  return own ? gdk_x11_window_get_xid(own) : 0;
}

// The window at exactly this place and size below `top`, searched depth first: the surface the
// shell made for the player, found the way any X client would.
inline ::Window window_at(Display* display, ::Window top, ::Window under, int x, int y, int width,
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

// The viewable windows below `top` as "x,y widthxheight" relative to it, for a failure's message.
inline std::string windows_below(Display* display, ::Window top, ::Window under) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  quiet_x_errors();
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return {};
  std::string out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      int at_x = 0, at_y = 0;
      ::Window child = 0;
      XTranslateCoordinates(display, children[i], top, 0, 0, &at_x, &at_y, &child);
      out += " " + std::to_string(at_x) + "," + std::to_string(at_y) + " " +
             std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    }
    out += windows_below(display, top, children[i]);
  }
  if (children) XFree(children);
  return out;
}

inline bool window_exists(Display* display, ::Window window) {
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

inline Picture read_screen(Display* display, ::Window top, int x, int y, int width, int height) {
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
inline bool shows_a_frame(const Picture& picture) {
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

inline std::size_t pixels_changed(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size()) return a.pixels.size() + b.pixels.size();
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return changed;
}

// Saves the picture as a PNG in the build's artifacts folder; answers its path, empty on failure.
inline std::string save_png(const Picture& picture, const std::string& name) {
  if (picture.pixels.empty()) return {};
  const std::filesystem::path folder = test::build_dir() / "artifacts";
  std::filesystem::create_directories(folder);
  const std::filesystem::path out = folder / name;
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
inline std::string property(const char* name) {
  auto value = review::player::player_get(name);
  return value && *value ? **value : std::string();
}

inline double seconds(const char* name) {
  const std::string text = property(name);
  return text.empty() ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

inline bool near_seconds(double at, double wanted) { return std::abs(at - wanted) < 0.045; }

// A step on the host's loop: what it does, then what it waits for (the tries bound only ends a
// broken run); a condition still false then fails the test with the step's name.
struct PlayStep {
  std::string what;
  std::function<void()> act;
  std::function<bool()> until;
};

inline void run_play_steps(std::shared_ptr<std::vector<PlayStep>> steps, std::size_t next,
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

// What the page sends, as the host delivers it: on its main thread, from the review window.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string json;
};

// The core as the program builds it (as main.cpp wires it into the host), with a state of the
// test's own.
struct PlayCore {
  runtime::Runtime runtime{2};
  core::App app{runtime};
  core::WindowController windows{app, base::system_clock()};
  commands::Dispatcher dispatcher{app};
  test::TestState t;
  test::TempDir runtime_folder;

  PlayCore() { startup::add_program_commands(dispatcher, {}); }

  std::shared_ptr<Answer> call(const std::string& name, const std::string& args) {
    auto answer = std::make_shared<Answer>();
    dispatcher.invoke({name, args, false, "review",
                       [answer](bool ok, std::string json, std::string, commands::ReplyBody) {
                         *answer = {true, ok, std::move(json)};
                       }});
    return answer;
  }
  CommandSink sink() {
    return [this](const std::string& label, const std::string& name, const std::string& args,
                  Reply reply) {
      if (commands::find_command(name) == nullptr)
        return reply(false, json::quote(commands::not_found_text(name)));
      dispatcher.invoke({name, args, false, label, std::move(reply)});
    };
  }
  // The page's media (thumbnail sheets) answered from the process's registry, as the program does.
  SchemeHandlers schemes() const {
    SchemeHandlers handlers;
    handlers.media = [](std::string_view id) { return media::media_path_for(id); };
    handlers.media_base = [](const std::string& base) { media::set_media_url_base(base); };
    return handlers;
  }
  GtkHostOptions host_options() const {
    GtkHostOptions options;
    options.runtime_folder = runtime_folder.path();
    options.single_instance = false;
    return options;
  }
  // Attaches the shell and the state; the review window then opens on the clip.
  void start_review(core::WindowShell& shell, const std::filesystem::path& clip) {
    app.attach_shell(shell);
    app.install_state(t.state);
    review::ReviewSession session;
    session.name = clip.filename().string();
    session.file = clip.string();
    session.path = "clips/" + session.name;
    review::open_review(app, *t.state, session);
  }
  std::shared_ptr<core::Window> review_window() { return app.shell().window("review"); }
};

// The review window's own X window once its page has loaded, else 0.
inline ::Window loaded_review_top(PlayCore& play) {
  auto window = play.review_window();
  return window && shell::gtk_page_loaded(*window) ? top_of(*window) : 0;
}

// The whole review window as the screen shows it, saved under artifacts; its path, or empty.
inline std::string save_review_window(PlayCore& play, Display* display, ::Window top,
                                      const std::string& name) {
  auto window = play.review_window();
  int width = 0, height = 0;
  if (window) {
    auto* gtk = dynamic_cast<detail::GtkHostWindow&>(*window).gtk_window();
    gtk_window_get_size(gtk, &width, &height);
  }
  return save_png(read_screen(display, top, 0, 0, width, height), name);
}

}  // namespace montaro::shell::testing
