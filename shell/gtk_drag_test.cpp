// Dragging files out of the GTK host's page into another program, under a virtual X server: the
// pointer is pressed and moved through XTest as a user would, and a small GTK window of its own
// process takes the drop and prints what it got.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/assets/drag_picture.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/gtk_snapshot.hpp"
#include "shell/shell.hpp"
#include "shell/testing/child_program.hpp"
#include "shell/testing/gtk_steps.hpp"
#include "shell/testing/media_play.hpp"
#include "shell/testing/xvfb.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib defines words such as Status as macros.
#include "shell/testing/x_pointer.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
using testing::call_async;
using testing::evaluate;
using testing::in_turns;
using testing::Pointer;
using testing::when;

// The main window's place, the drop target's, and a point over neither.
constexpr int k_main_x = 100, k_main_y = 100;
// The target covers 1350 to 1550 across and 150 to 350 down, so its centre is 1350 + 200 / 2 =
// 1450 and 150 + 100 = 250.
constexpr int k_target_x = 1350, k_target_y = 150, k_target_side = 200;
constexpr int k_press_x = 600, k_press_y = 400;
constexpr int k_over_target_x = k_target_x + k_target_side / 2;
constexpr int k_over_target_y = k_target_y + k_target_side / 2;
constexpr int k_nowhere_x = 1500, k_nowhere_y = 850;

// A square thumbnail of one colour, written as a PNG file.
void write_thumbnail(const fs::path& file, int side, double r, double g, double b) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

// Pixels near the colour in the box around the point.
int pixels_near(GdkPixbuf* shot, int cx, int cy, int half, int r, int g, int b) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  // Rows may be padded, so a row starts at y * stride, not at y * width * channels.
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int count = 0;
  // The box is half-open and clamped to the picture: a half of 64 covers at most 128 * 128 pixels,
  // and a point near the screen's border counts only what is there.
  for (int y = std::max(0, cy - half); y < std::min(gdk_pixbuf_get_height(shot), cy + half); ++y) {
    for (int x = std::max(0, cx - half); x < std::min(gdk_pixbuf_get_width(shot), cx + half); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24) ++count;
    }
  }
  return count;
}

// The whole screen as a PNG, and how much of the red thumbnail and of the built-in picture's blue
// lies around the point.
struct Screen {
  std::string png;
  int red = 0;
  int blue = 0;
};
Screen take_screen(int cx, int cy) {
  Screen screen;
  // The root window's picture includes the drag icon and other programs' windows. A failed grab
  // leaves png empty and both counts 0, which the test asserts against.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0,
                                               xvfb::k_screen_width, xvfb::k_screen_height);
  if (!shot) return screen;
  screen.red = pixels_near(shot, cx, cy, 64, 255, 0, 0);
  screen.blue = pixels_near(shot, cx, cy, 64, 0x3b, 0x82, 0xf6);
  gchar* bytes = nullptr;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(shot, &bytes, &size, "png", nullptr, nullptr))
    screen.png.assign(bytes, size);
  g_free(bytes);
  g_object_unref(shot);
  return screen;
}

// The listener stays for the whole test, so each press on the page asks for one drag. Its answer
// is pushed only once the call returns, as status and body, such as "200 2" for two files. The
// last expression is the value evaluate hands back.
constexpr const char* k_start_on_press = R"(
  window.dragAnswers = [];
  document.addEventListener('pointerdown', () => {
    fetch('ipc://localhost/drag_assets', { method: 'POST', body: '{"workspace":1,"items":[]}' })
      .then(async (reply) => window.dragAnswers.push(`${reply.status} ${await reply.text()}`));
  });
  'listening'
)";

// Asks for a drag without a press of its own and returns status and body as one string. It serves
// both before the first press and while a drag runs, and the two refusals differ in their text.
constexpr const char* k_drag_unpressed = R"(
  const reply = await fetch('ipc://localhost/drag_assets', { method: 'POST', body: '{}' });
  return `${reply.status} ${await reply.text()}`;
)";

// What the view's drag-begin signal saw.
struct Begun {
  int count = 0;
  GdkDragContext* last = nullptr;
};

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer self) {
  auto* begun = static_cast<Begun*>(self);
  ++begun->count;
  if (begun->last) g_object_unref(begun->last);
  begun->last = GDK_DRAG_CONTEXT(g_object_ref(context));
}

// The core's side of the tests: each drag_assets call hands the drag made for it (numbered from
// 0) to the shell from a thread of its own, as the blocking pool does, and answers its count.
class DragCore {
 public:
  explicit DragCore(std::function<core::FileDrag(int)> drag_for) : drag_for_(std::move(drag_for)) {}
  // The workers use this object, and destroying a joinable std::thread ends the program, so they
  // are waited for first.
  ~DragCore() { join(); }
  DragCore(const DragCore&) = delete;
  DragCore& operator=(const DragCore&) = delete;

  // The sink keeps a bare pointer to this object, which must outlive the host that calls it. A
  // call's arguments are ignored; the drag comes from drag_for_ alone.
  CommandSink sink() {
    return [this](const std::string& label, const std::string& command, const std::string&,
                  Reply reply) {
      if (command == "app_info") return reply(true, R"({"version":"0.4.8"})");
      if (command != "drag_assets") return reply(false, "\"Command " + command + " not found\"");
      std::lock_guard lock(mutex_);
      core::FileDrag drag = drag_for_(handed_++);
      // drag_files returns only when the drag has ended or was refused, so the page hears of a
      // drag after its drop or cancel.
      workers_.emplace_back([this, label, drag, reply = std::move(reply)] {
        auto owner = shell->window(label);
        auto done = shell->drag_files(owner.get(), drag);
        if (done) return reply(true, std::to_string(drag.files.size()));
        reply(false, "\"" + done.error().full_text() + "\"");
      });
    };
  }
  void join() {
    // The worker's code takes no lock of this class, so it can be waited for with the mutex held.
    // Clearing the list makes the destructor's later join do nothing.
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  core::WindowShell* shell = nullptr;  // set in the host's setup

 private:
  std::function<core::FileDrag(int)> drag_for_;
  std::mutex mutex_;  // guards everything below
  int handed_ = 0;
  std::vector<std::thread> workers_;
};

// The main window where the drags expect it, shown, its view's drag-begin signal counted; the shell
// becomes the core's. None when there is no main window.
std::shared_ptr<core::Window> drag_window(core::WindowShell& shell, DragCore& core, Begun& begun) {
  core.shell = &shell;
  auto main = shell.window("main");
  if (!main) return nullptr;
  (void)main->set_outer_position({k_main_x, k_main_y});
  (void)main->show();
  // The handler keeps the address of begun, so begun has to outlive the view; the tests declare it
  // before they run the host.
  g_signal_connect(dynamic_cast<detail::GtkHostWindow&>(*main).view(), "drag-begin",
                   G_CALLBACK(on_drag_begin), &begun);
  return main;
}

// Four calls reach the core: one with no button down, a drag that is cancelled, a drag that is
// dropped, and one made while that last drag runs. The steps are chained callbacks, each starting
// when the one before has shown its effect. They are written back to front, drop before cancel,
// because cancel continues with drop.
TEST(GtkDrag, DragsFilesOutOfThePageToAnotherProgram) {
  if (xvfb::handed_over("GtkDrag.DragsFilesOutOfThePageToAnotherProgram")) return;
  test::TempDir runtime;
  test::TempDir files;
  test::put_file(files / "A001.mov", "a001");
  test::put_file(files / "Day 2/B 001.mov", "b001");
  write_thumbnail(files / "thumb.png", 48, 1, 0, 0);
  const std::vector<std::string> dragged{(files / "A001.mov").string(),
                                         (files / "Day 2/B 001.mov").string()};

  const fs::path target_program = test::build_dir() / "shell" / "montaro_drop_target";
  ASSERT_TRUE(fs::exists(target_program)) << "montaro_drop_target is built with the tests";
  testing::ChildProgram target(
      {{target_program.string(), std::to_string(k_target_x), std::to_string(k_target_y),
        std::to_string(k_target_side), std::to_string(k_target_side)}});
  ASSERT_EQ(target.read_line(), "ready");

  // The built-in picture, then the thumbnail for the drop.
  DragCore core([&](int n) {
    core::FileDrag drag;
    drag.files = dragged;
    // Counting from 0, call 2 is the drop: 0 is the refused call without a press, 1 the cancelled
    // drag, 3 the call refused during the second drag. The built-in picture is set as well, and
    // the picture file has to win over it.
    if (n == 2) drag.picture_file = (files / "thumb.png").string();
    drag.picture_png = assets::builtin_drag_picture();
    return drag;
  });

  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  Pointer pointer;
  ASSERT_TRUE(pointer);
  Begun begun;
  std::string unpressed;
  std::string during;
  std::string answers;
  Screen over_target;
  Screen leaving;
  GdkDragAction offered{};
  bool listened = false;
  WebKitWebView* view = nullptr;
  int code =
      run_gtk_host(options, {}, {}, core.sink(), [&](core::WindowShell& shell) -> base::Status {
        auto main = drag_window(shell, core, begun);
        if (!main) return base::fail("no main window");
        view = dynamic_cast<detail::GtkHostWindow&>(*main).view();
        // evaluate hands over its text through a callback, so answers may still hold an earlier
        // reading when this returns; callers poll until the wanted text is there.
        auto read_answers = [&, view] {
          evaluate(view, "JSON.stringify(window.dragAnswers)",
                   [&](std::string text) { answers = text; });
        };
        // The second drag: pressed on the page, moved over the drop target, a picture taken, let
        // go.
        auto drop = [&, read_answers] {
          // This press counts as a new one for the page because the end of the first drag told it
          // of a release; otherwise it would still take the button as held.
          in_turns({[&] { pointer.move(k_press_x, k_press_y); }, [&] { pointer.press(); }},
                   [&, read_answers] {
                     // The count is 2 because the cancelled drag was the first and refused calls
                     // begin none. Moving earlier would give the motion to the page, not to the
                     // drag.
                     when([&] { return begun.count == 2; },
                          [&, read_answers] {
                            // The last two points, 1440, 240 and 1450, 250, both lie in the
                            // target, so the pointer also moves within its window after entering
                            // it.
                            in_turns(
                                {[&] { pointer.move(900, 300); }, [&] { pointer.move(1200, 250); },
                                 [&] { pointer.move(k_over_target_x - 10, k_over_target_y - 10); },
                                 [&] { pointer.move(k_over_target_x, k_over_target_y); }},
                                [&, read_answers] {
                                  // The target has answered once the drag knows the action it
                                  // takes.
                                  when(
                                      [&] {
                                        return begun.last && gdk_drag_context_get_selected_action(
                                                                 begun.last) == GDK_ACTION_COPY;
                                      },
                                      [&, read_answers] {
                                        // Read while the drag is still held; the target's choice
                                        // of copy alone would not show that no other action was
                                        // offered.
                                        offered = gdk_drag_context_get_actions(begun.last);
                                        over_target = take_screen(k_over_target_x, k_over_target_y);
                                        // The button is down, but a drag runs already.
                                        call_async(view, k_drag_unpressed,
                                                   [&, read_answers](std::string reply) {
                                                     during = std::move(reply);
                                                     // Released only after the reply: with the button up
                                                     // and the drag over, the same call would be refused
                                                     // as let go, not as a second drag.
                                                     pointer.release();
                                                     when(
                                                         [&, read_answers] {
                                                           read_answers();
                                                           return answers == R"(["200 2","200 2"])";
                                                         },
                                                         [&] { shell.exit(0); });
                                                   });
                                      });
                                });
                          });
                   });
        };
        // The first drag: pressed on the page, let go over no program at all.
        auto cancel = [&, read_answers, drop] {
          in_turns({[&] { pointer.move(k_press_x, k_press_y); }, [&] { pointer.press(); }},
                   [&, read_answers, drop] {
                     when([&] { return begun.count == 1; },
                          [&, read_answers, drop] {
                            in_turns({[&] { pointer.move(900, 600); },
                                      [&] { pointer.move(k_nowhere_x, k_nowhere_y); }},
                                     [&, read_answers, drop] {
                                       // The built-in picture follows the pointer.
                                       when(
                                           [&] {
                                             // A new picture at each poll, since the icon may lag
                                             // behind the pointer; the last one taken is what the
                                             // expectations check and the artifact shows.
                                             leaving = take_screen(k_nowhere_x, k_nowhere_y);
                                             return leaving.blue > 200;
                                           },
                                           [&, read_answers, drop] {
                                             // With no program under the pointer this release
                                             // cancels the drag, which still counts as success:
                                             // run_drag answers without an error, so the page gets
                                             // "200 2".
                                             pointer.release();
                                             when(
                                                 [&, read_answers] {
                                                   // The second drag waits for the first one's answer,
                                                   // as a press while the first still ran would be
                                                   // refused.
                                                   read_answers();
                                                   return answers == R"(["200 2"])";
                                                 },
                                                 drop);
                                           },
                                           200);
                                     });
                          });
                   });
        };
        when([&, main] { return gtk_page_loaded(*main); },
             [&, view, cancel] {
               evaluate(view, k_start_on_press, [&, view, cancel](std::string result) {
                 listened = result == "listening";
                 // Without the button down no drag starts.
                 call_async(view, k_drag_unpressed, [&, cancel](std::string reply) {
                   unpressed = std::move(reply);
                   cancel();
                 });
               });
             });
        return {};
      });
  core.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(listened);
  EXPECT_EQ(unpressed, R"(400 "The drag was let go before it started.")");
  EXPECT_EQ(during, R"(400 "Another drag is still under way.")");
  // Two begins for four calls: neither refusal got as far as starting a GTK drag.
  EXPECT_EQ(begun.count, 2);
  EXPECT_EQ(answers, R"(["200 2","200 2"])") << "the cancelled and the dropped drag both answer";
  EXPECT_EQ(offered, GDK_ACTION_COPY);
  fs::create_directories(test::build_dir() / "artifacts/drag");
  for (const auto& [name, screen] : {std::pair{"leaving-the-window.png", &leaving},
                                     std::pair{"drop-on-target.png", &over_target}}) {
    ASSERT_FALSE(screen->png.empty()) << name;
    auto saved =
        testing::save_artifact(test::build_dir(), std::string("drag/") + name, screen->png);
    std::cout << "the screen: " << saved.string() << "\n";
  }
  EXPECT_GT(leaving.blue, 200) << "the built-in picture is the first drag's icon";
  // The thumbnail has 48 * 48 = 2304 pixels and is centred on the pointer, well inside the box of
  // 64 to each side, so 1500 still passes with part of it covered.
  EXPECT_GT(over_target.red, 1500) << "the thumbnail is the second drag's icon";
  // The built-in picture was handed over too, so blue here would mean that the wrong one was
  // drawn.
  EXPECT_EQ(over_target.blue, 0);

  std::vector<std::string> got;
  // Stops at "end" or at an empty line, so a report cut short ends the loop and fails the
  // comparison.
  for (std::string line = target.read_line(); !line.empty(); line = target.read_line()) {
    got.push_back(line);
    if (line == "end") break;
  }
  EXPECT_EQ(got, (std::vector<std::string>{"offered copy only", "action copy", "file " + dragged[0],
                                           "file " + dragged[1], "end"}));
  EXPECT_EQ(target.wait_exit(std::chrono::seconds(30)), 0);
}

// With the buttons swapped for the left hand, the X server makes the right button the first:
// a drag starts while it is held.
TEST(GtkDrag, ALeftHandedMouseDragsWithItsRightButton) {
  if (xvfb::handed_over("GtkDrag.ALeftHandedMouseDragsWithItsRightButton")) return;
  test::TempDir runtime;
  test::TempDir files;
  test::put_file(files / "A001.mov", "a001");
  DragCore core([&](int) {
    core::FileDrag drag;
    drag.files = {(files / "A001.mov").string()};
    drag.picture_png = assets::builtin_drag_picture();
    return drag;
  });
  Pointer pointer;
  ASSERT_TRUE(pointer);
  // The swap is made on the X server, not in the host, and has to be undone after the run, so
  // nothing in between may leave the test early.
  ASSERT_TRUE(pointer.swap_buttons(true));
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  Begun begun;
  std::string answers;
  int code =
      run_gtk_host(options, {}, {}, core.sink(), [&](core::WindowShell& shell) -> base::Status {
        auto main = drag_window(shell, core, begun);
        if (!main) return base::fail("no main window");
        auto* view = dynamic_cast<detail::GtkHostWindow&>(*main).view();
        when([&, main] { return gtk_page_loaded(*main); },
             [&, view] {
               evaluate(view, k_start_on_press, [&, view](std::string) {
                 // Button 3 is the physical right one; swapped, it reaches GTK as button 1, whose
                 // mask run_drag looks for before it starts.
                 in_turns({[&] { pointer.move(k_press_x, k_press_y); }, [&] { pointer.press(3); }},
                          [&, view] {
                            when([&] { return begun.count == 1; },
                                 [&, view] {
                                   // The same physical button, 3 again, has to be let go for the
                                   // server to report the release of button 1. No program is
                                   // there, so the drag ends as a cancel and still answers with
                                   // its one file.
                                   in_turns({[&] { pointer.move(k_nowhere_x, k_nowhere_y); },
                                             [&] { pointer.release(3); }},
                                            [&, view] {
                                              when(
                                                  [&, view] {
                                                    evaluate(
                                                        view, "JSON.stringify(window.dragAnswers)",
                                                        [&](std::string text) { answers = text; });
                                                    return answers == R"(["200 1"])";
                                                  },
                                                  [&] { shell.exit(0); });
                                            });
                                 });
                          });
               });
             });
        return {};
      });
  core.join();
  EXPECT_TRUE(pointer.swap_buttons(false));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(begun.count, 1);
  EXPECT_EQ(answers, R"(["200 1"])");
}

}  // namespace
}  // namespace montaro::shell
