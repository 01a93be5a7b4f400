// The real program under a virtual X server: its window opens where the user left it, and its
// page is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "app/core/database.hpp"
#include "app/core/settings.hpp"
#include "app/core/window_place.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/startup_steps.hpp"
#include "platform/process.hpp"
#include "shell/testing/xvfb.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines words such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_profile = "xvfb";

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The mapped top-level window with this name, found on the server the way any X client sees it.
std::optional<::Window> find_window(Display* display, const std::string& name) {
  ::Window root = DefaultRootWindow(display);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) && title) {
      if (name == title) found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

Geometry geometry_of(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  ::Window child = 0;
  Geometry out{0, 0, attributes.width, attributes.height};
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &out.x, &out.y, &child);
  return out;
}

// Whether the window's picture shows something drawn: more than a few colours, and at least one
// pixel in a hundred not of the most common colour. An empty or unpainted window is one colour.
bool shows_a_drawn_page(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  std::map<unsigned long, long> colours;
  for (int y = 0; y < attributes.height; y += 2) {
    for (int x = 0; x < attributes.width; x += 2) ++colours[XGetPixel(image, x, y)];
  }
  XDestroyImage(image);
  long total = 0;
  long most = 0;
  for (const auto& [colour, count] : colours) {
    total += count;
    most = std::max(most, count);
  }
  return colours.size() > 3 && (total - most) * 100 >= total;
}

fs::path app_program() { return test::build_dir() / "montaro_app"; }

// A user's home with the placement the program stored when it last ran.
void store_placement(const fs::path& home, const core::WindowPlace& place) {
  auto data = startup::data_folder_path(home / "data", std::string(k_profile));
  fs::create_directories(data);
  auto db = core::open_database(data / "montaro.db");
  ASSERT_TRUE(db.ok()) << db.error().full_text();
  core::Database database{std::move(*db), nullptr};
  auto written = core::write_setting(database, "window_place", core::window_place_json(place));
  ASSERT_TRUE(written.ok()) << written.error().full_text();
}

platform::ChildProcess start_app(const fs::path& home) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  auto child =
      platform::start_process({.program = app_program().string(),
                               .environment = {{"HOME", home.string()},
                                               {"XDG_DATA_HOME", (home / "data").string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"XDG_RUNTIME_DIR", (home / "run").string()},
                                               {"MONTARO_PROFILE", std::string(k_profile)},
                                               {"MONTARO_BACKGROUND", std::nullopt}},
                               .input = platform::Stdio::null,
                               .output = platform::Stdio::null});
  if (!child) throw std::runtime_error(child.error().full_text());
  return std::move(*child);
}

struct PlacementCase {
  const char* what;
  core::WindowPlace saved;
  // Where the window must open; no x, y where only the size is given back.
  std::optional<std::pair<int, int>> at;
  int width;
  int height;
};

TEST(AppWindow, OpensAtItsSavedPlacementWithThePageDrawn) {
  if (xvfb::handed_over("AppWindow.OpensAtItsSavedPlacementWithThePageDrawn")) return;
  ASSERT_TRUE(fs::exists(app_program())) << "montaro_app is built with the tests";
  DisplayHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  // A window that goes away between two questions is an error reply, not the end of the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const auto title = startup::profile_window_title(k_profile, std::nullopt);

  const PlacementCase cases[] = {
      {"on the screen", {120, 80, 1000, 700, false}, std::pair{120, 80}, 1000, 700},
      // The size grows to the minimum; a position no monitor shows is left to the system.
      {"too small, off every monitor", {5000, 4000, 400, 300, false}, std::nullopt, 900, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir home;
    store_placement(home.path(), c.saved);
    if (HasFatalFailure()) return;
    auto app = start_app(home.path());

    std::optional<::Window> window;
    ASSERT_TRUE(
        test::wait_for([&] { return (window = find_window(display.get(), title)).has_value(); },
                       std::chrono::seconds(60)))
        << "no window named " << title;
    EXPECT_TRUE(test::wait_for([&] { return shows_a_drawn_page(display.get(), *window); },
                               std::chrono::seconds(60)))
        << "the window stayed blank";
    auto shown = geometry_of(display.get(), *window);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    if (c.at) {
      EXPECT_EQ(shown.x, c.at->first);
      EXPECT_EQ(shown.y, c.at->second);
    } else {
      EXPECT_LT(shown.x + 40, xvfb::k_screen_width);
      EXPECT_LT(shown.y + 10, xvfb::k_screen_height);
      EXPECT_GE(shown.x, 0);
      EXPECT_GE(shown.y, 0);
    }
  }
}

}  // namespace
}  // namespace montaro::shell
