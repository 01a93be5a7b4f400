// The review window with the program's own page in the GTK host under a virtual X server: the page
// asks for the session, prepares the clip and opens the player over its stage itself, and a Space
// pressed on the keyboard plays it. Built apart from the shell's tests, which serve a small fixed
// page in its place.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/review/player/mpv_api.hpp"
#include "app/review/player/player.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gtk_steps.hpp"
#include "shell/testing/xvfb.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines words such as Status as macros.
#include "shell/testing/player_screen.hpp"
#include "shell/testing/x_keyboard.hpp"
#include "shell/testing/x_pointer.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Where the page lays its stage out, in its CSS pixels: "x y width height".
constexpr const char* k_stage_box = R"((() => {
  const box = document.querySelector('[data-testid=stage]')?.getBoundingClientRect();
  return box ? [box.left, box.top, box.width, box.height].map(Math.round).join(' ') : '';
})())";

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

bool read_box(const std::string& text, Box& box) {
  std::istringstream in(text);
  return static_cast<bool>(in >> box.x >> box.y >> box.width >> box.height) && box.width > 0 &&
         box.height > 0;
}

TEST(GtkPlayerPlay, TheRealReviewPageOpensThePlayerOnItsStageAndSpacePlaysIt) {
  if (xvfb::handed_over("GtkPlayerPlay.TheRealReviewPageOpensThePlayerOnItsStageAndSpacePlaysIt"))
    return;
  if (!test::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg to make the clip";
  if (auto loaded = review::player::load_mpv(nullptr); !loaded)
    GTEST_SKIP() << "libmpv doesn't load here: " << loaded.error().message();
  XHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  XSetErrorHandler(ignore_x_error);
  Pointer pointer;
  Keyboard keyboard;
  ASSERT_TRUE(pointer && keyboard);
  test::TempDir media;
  const fs::path clip = media.path() / "two tracks.mp4";
  ASSERT_TRUE(make_two_track_clip(clip));

  PlayCore play;
  ::Window top = 0;
  ::Window surface = 0;
  std::string stage_text;
  Box stage_box;
  Picture first;
  Picture second;
  double first_at = 0;
  std::string screenshot;
  std::shared_ptr<Answer> preparing;
  std::string prepared;
  bool space_sent = false;
  bool asking_stage = false;
  std::string windows_seen;
  auto stage = [&] {
    return read_screen(display.get(), top, stage_box.x, stage_box.y, stage_box.width,
                       stage_box.height);
  };
  auto view = [&play] {
    auto window = play.review_window();
    return window ? dynamic_cast<detail::GtkHostWindow&>(*window).view() : nullptr;
  };
  // Focus on the page as a user's click would give it, with the pointer over the page's top bar,
  // away from the player's own window; then the key.
  auto press_space = [&] {
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display.get(), top, DefaultRootWindow(display.get()), stage_box.x + 8,
                          stage_box.y / 2, &root_x, &root_y, &child);
    pointer.move(root_x, root_y);
    XSetInputFocus(display.get(), top, RevertToParent, CurrentTime);
    XSync(display.get(), False);
    if (auto* web = view()) gtk_widget_grab_focus(GTK_WIDGET(web));
    space_sent = keyboard.tap(XK_space);
  };

  int code = run_gtk_host(
      play.host_options(), play.windows.handlers(), play.schemes(), play.sink(),
      [&](core::WindowShell& shell) -> base::Status {
        play.start_review(shell, clip);
        auto steps = std::make_shared<std::vector<PlayStep>>(std::vector<PlayStep>{
            {"the review window shows the program's page", [] {},
             [&] { return (top = loaded_review_top(play)) != 0; }},
            {"the page opens the player itself, paused at the clip's start", [] {},
             [&] {
               return review::player::player_open_now() && property("pause") == "yes" &&
                      near_seconds(seconds("time-pos"), 0);
             }},
            // The page lays out again as the clip's tracks come in and moves the player after
            // its stage: the surface is compared with where the stage is now, asked again each
            // time.
            {"the player's surface covers the page's stage exactly", [] {},
             [&] {
               if (!asking_stage) {
                 if (auto* web = view()) {
                   asking_stage = true;
                   evaluate(web, k_stage_box, [&](std::string text) {
                     stage_text = std::move(text);
                     asking_stage = false;
                   });
                 }
               }
               if (!read_box(stage_text, stage_box)) return false;
               surface = window_at(display.get(), top, top, stage_box.x, stage_box.y,
                                   stage_box.width, stage_box.height);
               if (!surface) windows_seen = windows_below(display.get(), top, top);
               return surface != 0;
             }},
            {"Space plays the clip, and the stage shows frames", [&] { press_space(); },
             [&] {
               if (!(property("pause") == "no" && seconds("time-pos") > 0.5)) return false;
               first = stage();
               first_at = seconds("time-pos");
               return shows_a_frame(first);
             }},
            {"the stage changes as the clip plays on", [] {},
             [&] {
               if (!(seconds("time-pos") > first_at + 0.4)) return false;
               second = stage();
               return shows_a_frame(second) && pixels_changed(first, second) > 1000;
             }},
            {"the whole window is saved, the page around the playing picture",
             [&] {
               screenshot =
                   save_review_window(play, display.get(), top, "review-window-page-playing.png");
               std::cout << "review window with its page, playing: " << screenshot << std::endl;
             },
             [&] { return !screenshot.empty(); }},
            {"Space again pauses", [&] { press_space(); },
             [] { return property("pause") == "yes"; }},
            // What the page's own preparation came to, asked as the page asks while it polls.
            {"the clip's preparation is done", [] {},
             [&] {
               if (!preparing || preparing->answered) {
                 if (preparing) prepared = preparing->json;
                 if (preparing && preparing->ok &&
                     nlohmann::json::parse(prepared, nullptr, false).value("status", "") == "done")
                   return true;
                 preparing =
                     play.call("review_prepare", R"({"path":)" + json::quote(clip.string()) + "}");
               }
               return false;
             }},
            {"closing the review window takes the player and its surface",
             [&] {
               if (auto window = play.review_window())
                 gtk_window_close(dynamic_cast<detail::GtkHostWindow&>(*window).gtk_window());
             },
             [&] {
               return play.review_window() == nullptr && !window_exists(display.get(), surface) &&
                      !review::player::player_open_now();
             }},
        });
        run_play_steps(steps, 0, [&shell, &play] {
          review::player::close_player(play.app);
          shell.exit(0);
        });
        return {};
      });
  play.runtime.shutdown();
  EXPECT_EQ(code, 0);
  std::cout << "stage " << stage_text << "; the clip's preparation: " << prepared << std::endl;
  EXPECT_NE(surface, 0u) << "windows in the review window:" << windows_seen;
  EXPECT_TRUE(space_sent);
  EXPECT_TRUE(shows_a_frame(first));
  EXPECT_GT(pixels_changed(first, second), 1000u);
  EXPECT_FALSE(screenshot.empty());
  EXPECT_FALSE(review::player::player_open_now());
}

}  // namespace
}  // namespace montaro::shell
