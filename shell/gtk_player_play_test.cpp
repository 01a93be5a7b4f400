// A clip under review plays in the GTK host under a virtual X server: the page's player commands
// go through the real dispatcher, and the picture shows in the review window as any X client sees
// it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <iostream>
#include <memory>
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

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Where the stage is in the review window, in the page's pixels.
constexpr int k_stage_x = 100;
constexpr int k_stage_y = 80;
constexpr int k_stage_w = 640;
constexpr int k_stage_h = 360;

// The body only prepares the steps. They run inside the GTK main loop started by run_gtk_host and
// leave what they saw in the locals below, and the expectations after the loop judge those values.
// The player is ended in two ways, by player_close and by closing its window, because each has to
// remove the surface and bring GDK's error handler back.
TEST(GtkPlayerPlay, AClipUnderReviewPlaysInTheReviewWindow) {
  if (xvfb::handed_over("GtkPlayerPlay.AClipUnderReviewPlaysInTheReviewWindow")) return;
  if (!test::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg to make the clip";
  if (auto loaded = review::player::load_mpv(nullptr); !loaded)
    GTEST_SKIP() << "libmpv doesn't load here: " << loaded.error().message();
  // A connection of the test's own, apart from GDK's, so windows and pixels are read from the
  // server as another client would get them.
  XHandle display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display);
  // A window that is gone answers an error; that is what some steps wait for.
  XSetErrorHandler(ignore_x_error);
  test::TempDir media;
  const fs::path clip = media.path() / "two tracks.mp4";
  ASSERT_TRUE(make_two_track_clip(clip));

  PlayCore play;
  auto call = [&play](const std::string& name, const std::string& args) {
    return play.call(name, args);
  };
  // The rect repeats k_stage_x, k_stage_y, k_stage_w and k_stage_h as literals; change them
  // together, or find_surface and stage look in the wrong place. The two volumes go with the
  // clip's two tracks.
  const std::string open_args = R"({"file":)" + json::quote(clip.string()) +
                                R"(,"rect":[100,80,640,360],"volumes":[1,1],"startMs":0})";
  // The value goes into the JSON unquoted, so it must already be valid JSON: act("seek", "4000")
  // sends {"what":"seek","value":4000}, and an empty value leaves the key out. The answer is
  // checked right after the call, without waiting, unlike that of player_open.
  auto act = [&call](const std::string& what, const std::string& value = "") {
    const std::string args =
        R"({"what":")" + what + "\"" + (value.empty() ? "" : R"(,"value":)" + value) + "}";
    auto answer = call("player_do", args);
    EXPECT_TRUE(answer->answered && answer->ok) << what << " " << value << ": " << answer->json;
  };

  ::Window top = 0;
  ::Window surface = 0;
  // The steps capture these locals by reference, which holds because run_gtk_host returns only
  // after the loop has ended.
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
  auto review_window = [&play] { return play.review_window(); };
  auto stage = [&] {
    return read_screen(display.get(), top, k_stage_x, k_stage_y, k_stage_w, k_stage_h);
  };
  // Each call overwrites surface, so after the reopening the later checks ask about the new window
  // and not the closed one.
  auto find_surface = [&] {
    surface = window_at(display.get(), top, top, k_stage_x, k_stage_y, k_stage_w, k_stage_h);
    return surface != 0;
  };
  // Copies wanted into the check, which runs long after at_seconds has returned. Seeks are given
  // in milliseconds and checked in seconds, and a frame step is expected to move 0.04 s: 4, 4.04,
  // 4.08, then back to 4.04.
  auto at_seconds = [](double wanted) {
    return [wanted] { return near_seconds(seconds("time-pos"), wanted); };
  };

  int code = run_gtk_host(
      play.host_options(), play.windows.handlers(), play.schemes(), play.sink(),
      [&](core::WindowShell& shell) -> base::Status {
        // Xlib has no call that only reads the handler, so it is swapped out and put straight
        // back.
        gdk_handler = XSetErrorHandler(ignore_x_error);
        XSetErrorHandler(gdk_handler);
        play.start_review(shell, clip);
        // Shared, because this callback returns before the steps have run. Each step has a name,
        // an action and a check that is waited for.
        auto steps = std::make_shared<std::vector<PlayStep>>(std::vector<PlayStep>{
            {"the review window shows its page", [] {},
             [&] { return (top = loaded_review_top(play)) != 0; }},
            {"player_open answers, and its surface shows over the page where asked",
             [&] { opened = call("player_open", open_args); },
             [&] { return opened->answered && find_surface(); }},
            {"the clip is loaded, paused at its start",
             [&] { EXPECT_TRUE(opened->ok) << opened->json; },
             [&] { return property("pause") == "yes" && near_seconds(seconds("time-pos"), 0); }},
            {"playing, the child window shows frames", [&] { act("play"); },
             [&] {
               // Written as a negated comparison so that a NaN position also counts as not there
               // yet.
               if (!(seconds("time-pos") > 0.5)) return false;
               first = stage();
               // Read after the picture is taken, so the next step's wait of 0.4 s is counted from
               // no earlier than that picture.
               first_at = seconds("time-pos");
               return shows_a_frame(first);
             }},
            {"and the picture changes as the clip plays on", [] {},
             [&] {
               if (!(seconds("time-pos") > first_at + 0.4)) return false;
               second = stage();
               // The stage has 640 × 360 = 230400 pixels, so 1000 is under half a percent of it.
               return shows_a_frame(second) && pixels_changed(first, second) > 1000;
             }},
            {"the whole window is saved",
             [&] {
               screenshot =
                   save_review_window(play, display.get(), top, "review-window-playing.png");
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
               // Taken while still paused near 1.5 s, so the check waits until the position passes
               // about 2.5 s.
               speed_from = seconds("time-pos");
               act("play");
             },
             [&] { return seconds("time-pos") > speed_from + 1; }},
            {"paused again, the stage still shows the clip", [&] { act("pause"); },
             [&] { return property("pause") == "yes" && shows_a_frame(stage()); }},
            {"player_close: the surface is gone",
             [&] {
               closed = call("player_close", "{}");
               // Reads the handler the close left behind and puts the tolerant one back, as the
               // check below may ask about a window that no longer exists.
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
               // Taken before the position is tested, so the last picture is kept for the closing
               // callback even while the check fails.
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
               // Read once only: on a second pass the handler in force would be ignore_x_error,
               // set here on the first.
               if (after_window == nullptr) after_window = XSetErrorHandler(ignore_x_error);
               return !window_exists(display.get(), surface) && !review::player::player_open_now();
             }},
        });
        // The player goes before the host's windows do, as when the user closes the window first.
        run_play_steps(steps, 0, [&shell, &play, &again] {
          if (!again.pixels.empty() && !shows_a_frame(again))
            std::cout << "reopened: " << save_png(again, "reopened.png") << " vo "
                      << property("current-vo") << " configured " << property("vo-configured")
                      << std::endl;
          review::player::close_player(play.app);
          shell.exit(0);
        });
        return {};
      });
  play.runtime.shutdown();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shows_a_frame(first));
  EXPECT_GT(pixels_changed(first, second), 1000u);
  // Stays empty if the speed step was never reached, so a run that stopped short fails here too.
  EXPECT_EQ(speed_read, "2.000000");
  EXPECT_FALSE(screenshot.empty());
  EXPECT_FALSE(review::player::player_open_now());
  // Gives the first comparison below its meaning: had nothing replaced the handler, GDK's would be
  // there without any restoring.
  EXPECT_TRUE(x_handler_replaced) << "the player's output set an X error handler of its own";
  EXPECT_EQ(after_close, gdk_handler);
  // The player_close step left ignore_x_error in force, so GDK's handler is back here only if
  // something restored it again, as destroy_player_surface does.
  EXPECT_EQ(after_window, gdk_handler);
}

}  // namespace
}  // namespace montaro::shell
