// The program's GTK window on an X display (CTest runs this under xvfb-run): a fresh profile
// shows the sign-in view, drawn as the headless page host's page draws it. The screen is taken
// with ffmpeg's X11 grabber and kept under artifacts/signin.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int k_screen_width = 1600;
constexpr int k_screen_height = 1000;

// The bounding box of the pixels near the colour in a raw RGB picture of the screen.
struct Box {
  int left = k_screen_width, top = k_screen_height, right = -1, bottom = -1, pixels = 0;
};

Box find_colour(const std::string& rgb, std::uint32_t colour, int from_y, int to_y) {
  Box box;
  if (rgb.size() != static_cast<std::size_t>(k_screen_width) * k_screen_height * 3) return box;
  auto near = [](unsigned char a, std::uint32_t b) {
    return std::abs(int(a) - int(b & 0xff)) < 12;
  };
  for (int y = from_y; y < to_y; ++y) {
    for (int x = 0; x < k_screen_width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                      (std::size_t(y) * k_screen_width + x) * 3;
      if (!near(p[0], colour >> 16) || !near(p[1], colour >> 8) || !near(p[2], colour)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
      ++box.pixels;
    }
  }
  return box;
}

bool run(const std::vector<std::string>& arguments) {
  auto child = platform::start_process({.program = arguments.front(),
                                        .arguments = {arguments.begin() + 1, arguments.end()},
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::null,
                                        .error = platform::Stdio::null});
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

TEST(GtkWindow, AFreshProfileShowsTheSignInView) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";
  fs::path program = test::build_dir() / "montaro_app";
  if (!fs::exists(program)) GTEST_SKIP() << "montaro_app is not built yet";
  test::TempDir home;
  fs::path artifacts = test::build_dir() / "artifacts" / "signin";
  fs::create_directories(artifacts);
  fs::path png = artifacts / "gtk-signin.png";
  fs::path raw = home / "screen.rgb";

  fs::create_directories(home / "run");
  auto app =
      platform::start_process({.program = program.string(),
                               .environment = {{"HOME", home.path().string()},
                                               {"XDG_DATA_HOME", (home / "data").string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"XDG_RUNTIME_DIR", (home / "run").string()},
                                               {"MONTARO_PROFILE", "dev"}},
                               .input = platform::Stdio::null});
  ASSERT_TRUE(app) << app.error().full_text();

  // The mark of the sign-in card is drawn in the accent colour once the page has loaded.
  const std::string display = std::getenv("DISPLAY");
  Box mark;
  bool drawn = test::wait_for(
      [&] {
        std::error_code ignored;
        fs::remove(raw, ignored);
        if (!run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                  std::to_string(k_screen_width) + "x" + std::to_string(k_screen_height), "-i",
                  display, "-frames:v", "1", png.string()}) ||
            !run({"ffmpeg", "-loglevel", "error", "-y", "-i", png.string(), "-f", "rawvideo",
                  "-pix_fmt", "rgb24", raw.string()})) {
          return false;
        }
        // Below the title bar's own mark, above the focused e-mail field's accent ring.
        mark = find_colour(test::read_file(raw), 0xff6b2c, 40, 320);
        return mark.pixels > 1000;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(drawn) << "no sign-in mark on the screen; see " << png;

  // The card's mark as the page draws it in Chromium: a rounded square 52 pixels wide, centred
  // across the 1200-pixel window, which sits at the screen's top left.
  EXPECT_NEAR(mark.right - mark.left + 1, 52, 4);
  EXPECT_NEAR(mark.bottom - mark.top + 1, 52, 4);
  EXPECT_NEAR((mark.left + mark.right) / 2, 600, 4);
}

}  // namespace
}  // namespace montaro::e2e
