/*
 * Drives the window controller, the review window and the quitting sequence through a fake shell,
 * with real settings calls on a test state. Most tests send an event and then read the fake
 * window, the emitted events or the stored settings. Quitting runs on the runtime's threads, so
 * those tests wait for the exit code and read it under the shell's mutex. The quit test also holds
 * the sequence halfway to check its order.
 */
#include "app/core/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::core {
namespace {

using namespace std::chrono_literals;

class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() {
    app.install_state(t.state);
    // The saver writes nothing for a hidden window, so the tests that expect a stored placement
    // need this.
    shell.main().visible = true;
  }
  // Members are built in this order and destroyed in reverse: the app needs the shell and the
  // runtime, and the controller needs the app and the clock.
  test::FakeShell shell;
  runtime::Runtime runtime{2, 1};
  App app{shell, runtime};
  test::TestState t{"dev"};
  base::ManualClock clock;
  WindowController windows{app, clock};
};

TEST_F(WindowsTest, FirstCloseTellsThePageLaterClosesHide) {
  windows.on_window_event(shell.main(), WindowEvent::close_requested);
  // Still visible: on the first close the controller only tells the page, which is left to hide
  // the window.
  EXPECT_TRUE(shell.main().visible);
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0], std::make_pair(std::string("first-close"), std::string("null")));
  EXPECT_EQ(get_setting(*t.state, "closed_to_tray_once"), "1");
  EXPECT_TRUE(get_setting(*t.state, "window_place").has_value());  // the close saved the place

  windows.on_window_event(shell.main(), WindowEvent::close_requested);
  EXPECT_FALSE(shell.main().visible);
  // The count stays at 1, so the second close hid the window without telling the page again.
  EXPECT_EQ(shell.emitted.size(), 1u);
}

// The review window is visible and would be saved and hidden if its label weren't checked. The
// main window gets only an event that asks for nothing.
TEST_F(WindowsTest, OtherWindowsAndEventsAreIgnored) {
  test::FakeWindow review("review");
  review.visible = true;
  windows.on_window_event(review, WindowEvent::close_requested);
  windows.on_window_event(review, WindowEvent::moved);
  windows.on_window_event(shell.main(), WindowEvent::other);
  EXPECT_TRUE(review.visible);
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_FALSE(get_setting(*t.state, "window_place").has_value());
}

TEST_F(WindowsTest, MovesAreSavedAtMostEvery400ms) {
  windows.on_window_event(shell.main(), WindowEvent::moved);
  EXPECT_EQ(get_setting(*t.state, "window_place"), R"({"x":100,"y":100,"w":1200,"h":760,"max":false})");
  shell.main().position = {300, 200};
  // The clock hasn't moved since the first save, so the new position is dropped and the old text
  // stays.
  windows.on_window_event(shell.main(), WindowEvent::moved);
  EXPECT_EQ(get_setting(*t.state, "window_place"), R"({"x":100,"y":100,"w":1200,"h":760,"max":false})");
  clock.advance(400ms);
  // Moves and resizes share one save of the whole placement, so this resize also stores the
  // position the earlier move couldn't.
  windows.on_window_event(shell.main(), WindowEvent::resized);
  EXPECT_EQ(get_setting(*t.state, "window_place"), R"({"x":300,"y":200,"w":1200,"h":760,"max":false})");
}

TEST_F(WindowsTest, TrayAndSecondStartBringTheWindowBack) {
  shell.main().visible = false;
  shell.main().minimised = true;
  // Only the left button's release opens the window; other clicks leave it hidden and minimised.
  windows.on_tray_icon(TrayClick::other);
  EXPECT_FALSE(shell.main().visible);
  windows.on_tray_icon(TrayClick::left_up);
  EXPECT_TRUE(shell.main().visible && !shell.main().minimised && shell.main().focused);

  shell.main().visible = false;
  // An unknown menu id is ignored.
  windows.on_tray_menu("something");
  EXPECT_FALSE(shell.main().visible);
  windows.on_tray_menu("open");
  EXPECT_TRUE(shell.main().visible);

  shell.main().visible = false;
  windows.bring_to_front();
  EXPECT_TRUE(shell.main().visible);
}

// One row of the table: what is there before the call, what is asked, and how the window must
// stand afterwards. When no window results, the last three fields aren't looked at.
struct ReviewCase {
  const char* what;
  bool exists;  // a review window is open, hidden and minimised
  bool in_background;
  bool can_be_made;
  // Afterwards:
  bool made;  // a window was made by this call
  bool visible;
  bool focused;
  bool behind;
};

TEST_F(WindowsTest, ReviewWindowIsMadeOnceThenBroughtForward) {
  const ReviewCase cases[] = {
      {"new, in front", false, false, true, true, true, true, false},
      {"new, behind the program in front", false, true, true, true, true, false, true},
      {"open already", true, false, true, false, true, true, false},
      {"open already, behind", true, true, true, false, true, false, true},
      {"can't be made", false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own shell and app, so a window from one row can't be found by the next.
    // The runtime is shared.
    test::FakeShell fake;
    App review_app{fake, runtime};
    fake.review_creation_works = c.can_be_made;
    if (c.exists) {
      auto open = fake.create_review_window(false, {});
      ASSERT_TRUE(open.ok());
      fake.windows.at("review")->minimised = true;
      // The window made for the setup is taken off the record, so that what is counted below comes
      // from the tested call alone.
      fake.reviews_created.clear();
    }
    std::vector<WindowEvent> heard;
    // The results are read straight after this call without waiting, which works because the fake
    // shell has run the posted task by then.
    open_review_window(review_app, c.in_background,
                       [&heard](Window&, WindowEvent event) { heard.push_back(event); });
    EXPECT_EQ(fake.reviews_created.size(), c.made ? 1u : 0u);
    auto window = fake.windows.find("review");
    ASSERT_EQ(window != fake.windows.end(), c.exists || c.made);
    if (window == fake.windows.end()) continue;
    auto& review = *window->second;
    EXPECT_EQ(review.visible, c.visible);
    EXPECT_EQ(review.focused, c.focused);
    EXPECT_EQ(review.behind, c.behind);
    // Un-minimising is checked for the normal show only; the row shown behind the others makes no
    // claim about it.
    if (c.exists && !c.in_background) {
      EXPECT_FALSE(review.minimised);
    }
    if (!c.made) continue;
    EXPECT_NE(std::find(review.calls.begin(), review.calls.end(), "set_big_icon"),
              review.calls.end());
    // Closing it lets it go; the handler hears so, and the next open makes a new one.
    fake.close_window("review");
    // The whole list is compared, so the handler must have heard nothing while the window was made
    // and shown.
    EXPECT_EQ(heard, std::vector<WindowEvent>{WindowEvent::destroyed});
    EXPECT_EQ(fake.window("review"), nullptr);
    open_review_window(review_app, false, {});
    // Two in all: the one this row made and the one made after the close.
    EXPECT_EQ(fake.reviews_created.size(), 2u);
  }
}

struct StoppableEngine : TransferEngine {
  // Atomic because the quitting sequence runs on the runtime's threads while the test reads the
  // count.
  std::atomic<int> stops{0};
  void stop() override { ++stops; }
};

TEST_F(WindowsTest, QuitStopsDownloadsThenTheEngineThenExitsWithZero) {
  auto engine = std::make_shared<StoppableEngine>();
  ASSERT_TRUE(t.state->set_engine(engine));
  {
    ShareEntry entry;
    entry.folder = "/home/ann/Footage";
    (*test::hold_shares(app))[7] = std::move(entry);
  }
  // Carries the sequence's continuation out to the test. Until the test calls it, quitting stands
  // still after asking the downloads to stop, and that is when the checks below look at the
  // engine, the shares and the exit code.
  std::promise<std::function<void()>> stopping;
  auto asked = stopping.get_future();
  ASSERT_TRUE(app.set_stop_downloads(
      [&stopping](std::function<void()> done) { stopping.set_value(std::move(done)); }));
  quit_app(app);
  ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
  auto downloads_stopped = asked.get();
  // Nothing else happens while the downloads stop.
  EXPECT_EQ(engine->stops, 0);
  EXPECT_FALSE(test::hold_shares(app)->empty());
  {
    std::lock_guard lock(shell.mutex);
    EXPECT_FALSE(shell.exit_code.has_value());
  }
  // Lets the sequence go on. The exit code is waited for, not read at once, because the rest may
  // finish on another thread.
  downloads_stopped();
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard lock(shell.mutex);
    return shell.exit_code.has_value();
  }));
  EXPECT_EQ(engine->stops, 1);
  // Every share left the table before the engine stopped; nothing of it was written.
  EXPECT_TRUE(test::hold_shares(app)->empty());
  std::lock_guard lock(shell.mutex);
  EXPECT_EQ(shell.exit_code, 0);
}

// This test installs no download stopper and no engine, so it covers the short way: the sequence
// goes straight on to stopping the engine and must still reach the exit.
TEST_F(WindowsTest, TrayQuitRunsOnTheRuntime) {
  windows.on_tray_menu("quit");
  EXPECT_TRUE(test::wait_for([&] {
    std::lock_guard lock(shell.mutex);
    return shell.exit_code.has_value();
  }));
}

}  // namespace
}  // namespace montaro::core
