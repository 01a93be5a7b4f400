/*
 * Checks the stored text of a placement, the choice of when to write it, and putting it back, all
 * against a fake window whose calls can be made to fail by name. The saver tests run as a loop:
 * each event hands the saver the text of the last write, as the settings key does in the program,
 * and a clock moved by hand drives the time limit, so nothing sleeps. The restore and show tests
 * start from a fresh fake and read its fields afterwards.
 */
#include "app/core/window_place.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_shell.hpp"

namespace montaro::core {
namespace {

using namespace std::chrono_literals;
using test::FakeWindow;

// Key order is free and unknown keys are skipped, and an array in field order reads too. A missing
// or repeated key, a negative size, 1.0 for a whole number, and 2147483648 (one past the largest
// 32-bit signed value) each make the whole text no placement.
TEST(WindowPlace, StoredFormAndStrictReading) {
  EXPECT_EQ(window_place_json({120, 80, 900, 600, false}),
            R"({"x":120,"y":80,"w":900,"h":600,"max":false})");
  struct {
    const char* stored;
    std::optional<WindowPlace> place;
  } cases[] = {
      {R"({"max":true,"h":2,"w":1,"y":-5,"x":-10,"extra":0})", WindowPlace{-10, -5, 1, 2, true}},
      {R"([1,2,3,4,false])", WindowPlace{1, 2, 3, 4, false}},
      {R"({"x":1,"y":2,"w":3,"h":4})", std::nullopt},
      {R"({"x":1,"x":1,"y":2,"w":3,"h":4,"max":false})", std::nullopt},
      {R"({"x":1,"y":2,"w":-3,"h":4,"max":false})", std::nullopt},
      {R"({"x":2147483648,"y":2,"w":3,"h":4,"max":false})", std::nullopt},
      {R"({"x":1.0,"y":2,"w":3,"h":4,"max":false})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(parse_window_place(std::string(c.stored)), c.place);
  }
  EXPECT_EQ(parse_window_place(std::nullopt), std::nullopt);
}

class PlaceSaverTest : public ::testing::Test {
 protected:
  base::ManualClock clock;
  // The saver keeps a reference to the clock, so the clock has to be declared before it.
  PlaceSaver saver{clock};
  FakeWindow window;
  std::optional<std::string> stored;

  // One move or resize event: the write, if any, lands in `stored`.
  bool event() {
    auto write = saver.next_write(window, stored);
    // A refused event leaves the earlier text in place, and the next event is judged against that.
    if (write) stored = write;
    return write.has_value();
  }
};

TEST_F(PlaceSaverTest, HiddenOrMinimisedWindowsWriteNothing) {
  EXPECT_FALSE(event());  // not visible yet
  window.visible = true;
  window.minimised = true;
  EXPECT_FALSE(event());
  window.minimised = false;
  window.failing = {"is_visible"};
  EXPECT_FALSE(event());
  // This replaces the failing set, so visibility can be read again and only the position can't.
  // One unreadable part is enough to write nothing.
  window.failing = {"outer_position"};
  EXPECT_FALSE(event());
}

TEST_F(PlaceSaverTest, RateLimitedUnlessMaximisedStateChanges) {
  window.visible = true;
  EXPECT_TRUE(event());
  EXPECT_EQ(stored, R"({"x":100,"y":100,"w":1200,"h":760,"max":false})");
  window.position = {150, 100};
  clock.advance(399ms);
  EXPECT_FALSE(event());  // within 400 ms, same state
  // 399 + 1 = 400 ms since the last write: the limit itself already counts as long enough.
  clock.advance(1ms);
  EXPECT_TRUE(event());
  EXPECT_EQ(parse_window_place(stored)->x, 150);

  // Maximising keeps the last normal placement and is written at once.
  window.maximised = true;
  // The rectangle reported while maximised must not reach the stored text. The saver takes 150,
  // 100, 1200, 760 from `stored` and changes only `max`, with no time passed since the last write.
  window.position = {0, 0};
  window.size = {1920, 1040};
  EXPECT_TRUE(event());
  EXPECT_EQ(stored, R"({"x":150,"y":100,"w":1200,"h":760,"max":true})");
  window.maximised = false;
  window.position = {150, 100};
  window.size = {1200, 760};
  EXPECT_TRUE(event());  // un-maximising changes the state: written at once too
  EXPECT_EQ(parse_window_place(stored)->max, false);
}

// With nothing stored there is no normal rectangle to keep, so a maximised window gives no write.
// The clock stands still here, so the second event also shows that the refused one doesn't hold
// back the next.
TEST_F(PlaceSaverTest, MaximisingWithoutSavedPlacementWritesNothing) {
  window.visible = true;
  window.maximised = true;
  EXPECT_FALSE(event());
  window.maximised = false;
  EXPECT_TRUE(event());
}

// A size under the floor is raised, 400 x 300 to 900 x 600. At x = -41 the probe column is -1 and
// at 1880 it is 1920, both just off the screen. The size and the maximised state are still applied
// then.
TEST(RestoreWindowPlace, SizeFloorPositionOnlyWhenOnAMonitor) {
  struct {
    const char* stored;
    PhysicalPosition position;
    PhysicalSize size;
    bool maximised;
  } cases[] = {
      {R"({"x":200,"y":50,"w":1000,"h":700,"max":false})", {200, 50}, {1000, 700}, false},
      {R"({"x":200,"y":50,"w":400,"h":300,"max":true})", {200, 50}, {900, 600}, true},
      // The probe point (x + 40, y + 10) must fall on a monitor.
      {R"({"x":-40,"y":-10,"w":1000,"h":700,"max":false})", {-40, -10}, {1000, 700}, false},
      {R"({"x":-41,"y":0,"w":1000,"h":700,"max":false})", {7, 7}, {1000, 700}, false},
      {R"({"x":1880,"y":0,"w":1000,"h":700,"max":false})", {7, 7}, {1000, 700}, false},
      {R"({"x":5000,"y":5000,"w":1000,"h":700,"max":true})", {7, 7}, {1000, 700}, true},
      {"garbage", {7, 7}, {1200, 760}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    FakeWindow window;
    // No case stores 7, 7, so finding it afterwards means the position was left alone.
    window.position = {7, 7};
    restore_window_place(window, std::string(c.stored));
    EXPECT_EQ(window.position.x, c.position.x);
    EXPECT_EQ(window.position.y, c.position.y);
    EXPECT_EQ(window.size.w, c.size.w);
    EXPECT_EQ(window.size.h, c.size.h);
    EXPECT_EQ(window.maximised, c.maximised);
  }
}

TEST(RestoreWindowPlace, NoMonitorListMeansNoPosition) {
  FakeWindow window;
  window.position = {7, 7};
  // Without monitors the probe point can't be checked, so 10, 10 isn't applied although it would
  // be on screen.
  window.failing = {"monitors", "set_inner_size"};
  restore_window_place(window, R"({"x":10,"y":10,"w":1000,"h":700,"max":true})");
  EXPECT_EQ(window.position.x, 7);
  EXPECT_EQ(window.size.w, 1200u);  // the failed resize is ignored, the rest goes on
  EXPECT_TRUE(window.maximised);
}

TEST(ShowWindowQuietly, BehindOthersOnlyWhenAskedAndPossible) {
  FakeWindow front;
  show_window_quietly(front, false);
  EXPECT_TRUE(front.visible && front.focused && !front.behind);

  FakeWindow behind;
  show_window_quietly(behind, true);
  EXPECT_TRUE(behind.visible && behind.behind && !behind.focused);

  FakeWindow cannot;
  // The fallback is the full normal show, so it also un-minimises and takes the focus, though the
  // background was asked for.
  cannot.failing = {"show_behind_others"};
  cannot.minimised = true;
  show_window_quietly(cannot, true);
  EXPECT_TRUE(cannot.visible && cannot.focused && !cannot.minimised);
}

}  // namespace
}  // namespace montaro::core
