// The GTK host under a virtual X server: the real window, web view and page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/media/media_registry.hpp"
#include "base/try.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/gtk_snapshot.hpp"
#include "shell/detail/single_instance.hpp"
#include "shell/shell.hpp"
#include "shell/testing/gtk_steps.hpp"
#include "shell/testing/inline_probe.hpp"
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
using testing::Done;

// Pixels of the PNG close to the colour.
int pixels_near(const std::string& png, std::uint32_t rgb, int& width, int& height) {
  // Cairo pulls the PNG in pieces, so the reader keeps its place between calls. A request past the
  // end is an error, which makes a cut-off PNG an unreadable surface instead of a read beyond the
  // string.
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    // An unreadable PNG gives -1 and leaves width and height alone. The caller tries again on -1
    // just as on 0.
    return -1;
  }
  // Cairo asks for a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  width = cairo_image_surface_get_width(surface);
  height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Rows are stride bytes apart, which may be more than width × 4. The copy avoids reading a
      // char buffer through an integer pointer.
      std::memcpy(&pixel, data + y * stride + x * 4, 4);
      // Compares one channel, with red at shift 16, green at 8 and blue at 0. For 0x9fd3ff red is
      // 159, so 136 to 182 counts as near; text smoothing at the edges of letters may fall
      // outside.
      auto near = [](std::uint32_t a, std::uint32_t b, int shift) {
        return std::abs(static_cast<int>((a >> shift) & 0xff) -
                        static_cast<int>((b >> shift) & 0xff)) < 24;
      };
      if (near(pixel, rgb, 16) && near(pixel, rgb, 8) && near(pixel, rgb, 0)) ++count;
    }
  }
  cairo_surface_destroy(surface);
  return count;
}

// A loopback listener that notes whether anyone sent it a request (the web view may open a
// connection ahead of a navigation; only a request means it went there).
class Listener {
 public:
  // Binds to port 0, so the system picks a free one and getsockname reads it back. If a step
  // fails, port_ stays 0, which the test checks before it relies on the listener. The socket
  // doesn't block, because requested() is called from the main loop and must return at once.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() {
    for (int client : clients_) close(client);
    close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }
  bool requested() {
    // Takes in whatever connections wait until accept4 has none left. They are kept open, so a
    // request that arrives later is still seen by the next call.
    for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      clients_.push_back(client);
    }
    char byte = 0;
    for (int client : clients_) {
      // Only a byte that can be read counts: a closed connection gives 0 and a silent one -1. The
      // byte is peeked at and not taken, so asking again gives the same answer.
      if (recv(client, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

bool is_app_uri(WebKitWebView* view) {
  // The address is null before the view has loaded anything, which counts as not being on the
  // app's page.
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).rfind("montaro://app/", 0) == 0;
}

// A 4 × 3 PNG.
std::string tiny_png() {
  // The sides differ, so the page's "4x3" also shows that width and height were not swapped.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        // Cairo may write in several pieces, so each is appended.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// Loads one thumbnail the handler knows and one it doesn't, one after the other, and joins the
// outcomes. The known hash is "ab" 32 times, 64 characters, and the handler of the test builds the
// same one. Both image events resolve the promise, so a failed load gives a word and not a hanging
// probe.
constexpr const char* k_thumb_probe = R"(
  const load = (src) => new Promise((done) => {
    const image = new Image();
    image.onload = () => done(`${image.naturalWidth}x${image.naturalHeight}`);
    image.onerror = () => done('error');
    image.src = src;
  });
  const hash = 'ab'.repeat(32);
  return [await load(`thumb://localhost/${hash}`), await load('thumb://localhost/missing')].join(' ');
)";

// The page reads a failure's code from the cross-origin ipc reply only if the host exposes it.
constexpr const char* k_error_code_probe = R"(
  const ask = async (name) => {
    const reply = await fetch(`ipc://localhost/${name}`, { method: 'POST', body: '{}' });
    return `${reply.status} ${await reply.text()} ${reply.headers.get('Montaro-Error')}`;
  };
  return [await ask('coded'), await ask('nope')].join(', ');
)";

// A command answering raw bytes reaches the page as exactly those bytes, zero and high ones too.
constexpr const char* k_bytes_probe = R"(
  const reply = await fetch('ipc://localhost/peaks', { method: 'POST', body: '{}' });
  const bytes = new Uint8Array(await reply.arrayBuffer());
  return `${reply.status} ${reply.headers.get('Content-Type')} ${[...bytes].join(',')}`;
)";
// The length is given because the bytes contain zeros: without it the string would end at the
// first one and be empty.
const std::string k_probed_bytes("\x00\xff\x00\x80\xc3\x28\"\r\n\xfe", 10);

TEST(GtkHost, ShowsThePageAndAnswersCommands) {
  if (xvfb::handed_over("GtkHost.ShowsThePageAndAnswersCommands")) return;

  test::TempDir runtime;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> events;
  // Plays the core for the page: one command with JSON, one failure with a code, one reply of raw
  // bytes, and a failure without a code for everything else. The lock covers only the note in
  // calls and is released before the reply runs.
  CommandSink sink = [&](const std::string& label, const std::string& command,
                         const std::string& args, Reply reply) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(label + " " + command + " " + args);
    }
    if (command == "app_info") return reply(true, R"({"version":"0.4.8"})");
    if (command == "coded") return reply(false, "\"no reply\"", "service.unreachable");
    if (command == "peaks") return reply(true, k_probed_bytes, {}, commands::ReplyBody::bytes);
    reply(false, "\"Command " + command + " not found\"");
  };
  core::ShellHandlers handlers;
  // Notes only requests to close. The page hides its window in this test, and hiding must not look
  // like closing, so events has to stay empty.
  handlers.on_window_event = [&](core::Window& window, core::WindowEvent event) {
    if (event == core::WindowEvent::close_requested) events.push_back(window.label() + ":close");
  };

  std::string snapshot;
  int version_pixels = 0;
  int width = 0;
  int height = 0;
  bool hidden_by_page = false;
  bool still_on_app_origin = false;
  std::string inline_probe;
  Listener elsewhere;
  ASSERT_NE(elsewhere.port(), 0);
  int fronts = 0;
  handlers.bring_to_front = [&fronts] { ++fronts; };
  bool listened = false;
  SchemeHandlers schemes;
  // The picture is shared with the read function in the resource, which can be called after this
  // handler has returned.
  schemes.thumb = [png = std::make_shared<std::string>(tiny_png())](
                      std::string_view path) -> std::optional<SchemeResource> {
    std::string hash;
    for (int i = 0; i < 32; ++i) hash += "ab";
    if (path != hash) {
      return std::nullopt;
    }
    return SchemeResource{
        "image/png", png->size(),
        [png](std::uint64_t offset, std::uint64_t length) -> base::Result<std::string> {
          // substr shortens a length that runs past the end, but throws for an offset beyond it,
          // so the offset has to lie within the size given above.
          return png->substr(offset, length);
        }};
  };
  std::string thumb_probe;
  std::string error_code_probe;
  std::string bytes_probe;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  // Web data in the temporary folder keeps the run apart from earlier ones and takes the host
  // through its own data manager.
  options.web_data_folder = runtime / "web";
  // Setup only starts the chain and returns; the steps run later from the loop: page loaded,
  // snapshot, probes, event, second start, navigation, exit. The lambdas hold the test's locals by
  // reference, which works because run_gtk_host doesn't return before the loop ends. If a step
  // never comes, neither does the exit at the end of the chain.
  int code =
      run_gtk_host(options, handlers, schemes, sink, [&](core::WindowShell& shell) -> base::Status {
        auto main = shell.window("main");
        EXPECT_TRUE(main);
        // A failed setup makes the host return 101, so the check of the exit code fails too.
        if (!main) return base::fail("no main window");
        EXPECT_FALSE(*main->is_visible()) << "created hidden";
        EXPECT_EQ(shell.window("review"), nullptr);
        EXPECT_TRUE(main->show().ok());
        main->set_big_icon();
        EXPECT_TRUE(
            shell.show_tray({"Montaro", {{"open", "Open Montaro"}, {"quit", "Quit"}}}).ok());

        // The function is shared and captures its own pointer, because it calls itself again from
        // callbacks that run after setup has returned.
        auto take_snapshot = std::make_shared<std::function<void(int)>>();
        *take_snapshot = [&, main, take_snapshot](int tries) {
          gtk_snapshot_png(*main, [&, main, take_snapshot, tries](base::Result<std::string> png) {
            EXPECT_TRUE(png.ok()) << png.error().full_text();
            if (png) {
              snapshot = *png;
              // The version line is drawn in its own colour once the reply arrived.
              version_pixels = pixels_near(snapshot, 0x9fd3ff, width, height);
            }
            // The page can be loaded before it has drawn the version, so a snapshot without that
            // colour is taken again, as is one that failed or couldn't be read. When the tries are
            // used up the chain goes on, and the check of version_pixels at the end fails instead.
            if (version_pixels <= 0 && tries > 0) {
              when([] { return true; }, [take_snapshot, tries] { (*take_snapshot)(tries - 1); }, 1);
              return;
            }
            // The policy holds in the web view: an inline script added to the document does not
            // run, an inline style does apply. Thumbnails come from the thumb scheme; a hash the
            // core doesn't know is an error.
            auto* view = dynamic_cast<detail::GtkHostWindow&>(*main).view();
            evaluate(view, probes::k_inline_probe,
                     [&](std::string result) { inline_probe = std::move(result); });
            call_async(view, k_thumb_probe,
                       [&](std::string result) { thumb_probe = std::move(result); });
            call_async(view, k_error_code_probe,
                       [&](std::string result) { error_code_probe = std::move(result); });
            call_async(view, k_bytes_probe,
                       [&](std::string result) { bytes_probe = std::move(result); });
            // The four probes run side by side and may end in any order. A result that is still
            // empty means its probe hasn't answered, so each probe has to answer some text.
            auto probed = [&] {
              return !inline_probe.empty() && !thumb_probe.empty() && !error_code_probe.empty() &&
                     !bytes_probe.empty();
            };
            when(probed,
                 [&, main] {
                   // Events reach the page: it answers "first-close" by hiding its window.
                   EXPECT_TRUE(shell.emit("first-close", "null").ok());
                   when([main] { return !*main->is_visible(); },
                        [&, main] {
                          hidden_by_page = !*main->is_visible();
                          // A second start finds this one running, calls it, and ends.
                          auto second =
                              SingleInstance::claim(runtime.path(), "app.montaro.desktop");
                          EXPECT_TRUE(second.ok() && !*second);
                          when([&] { return fronts > 0; },
                               [&, main] {
                                 // Navigation away from the app origin is refused: the server it
                                 // names hears nothing, and the view stays on the page.
                                 auto* shown = dynamic_cast<detail::GtkHostWindow&>(*main).view();
                                 auto target =
                                     "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x";
                                 webkit_web_view_load_uri(shown, target.c_str());
                                 // This condition never holds. It serves as a pause that gives the
                                 // view time to send a request, since checking at once would prove
                                 // nothing.
                                 when([] { return false; },
                                      [&, shown] {
                                        // The view may name the requested address while the load
                                        // is undecided, so the check waits until the app's address
                                        // is back.
                                        when([shown] { return is_app_uri(shown); },
                                             [&, shown] {
                                               still_on_app_origin =
                                                   is_app_uri(shown) && !elsewhere.requested();
                                               // Only queued by the shell, so this callback ends
                                               // normally before the loop does.
                                               shell.exit(0);
                                             });
                                      },
                                      40);
                               });
                        });
                 });
          });
        };
        when(
            [&mutex, &calls, &listened, main] {
              std::lock_guard lock(mutex);
              // Written before the page's state is asked, so the test can tell at the end whether
              // the call was missing or the page. The loop runs this again and again, and the lock
              // guards calls against a sink noting a command.
              listened = std::find(calls.begin(), calls.end(), "main app_info {}") != calls.end();
              return gtk_page_loaded(*main) && listened;
            },
            [take_snapshot] { (*take_snapshot)(1000); });
        return {};
      });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(listened);
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 760);
  EXPECT_GT(version_pixels, 20) << "the version line was not drawn";
  EXPECT_TRUE(hidden_by_page);
  // One second start makes one call, so more than one would mean that a call was answered twice.
  EXPECT_EQ(fronts, 1);
  EXPECT_TRUE(still_on_app_origin);
  EXPECT_EQ(inline_probe, "false 123px");
  EXPECT_EQ(thumb_probe, "4x3 error");
  // Both failures have status 400. The first carries its code in the header; the second was given
  // none, so the page reads null.
  EXPECT_EQ(error_code_probe,
            R"(400 "no reply" service.unreachable, 400 "Command nope not found" null)");
  EXPECT_EQ(bytes_probe, "200 application/octet-stream 0,255,0,128,195,40,34,13,10,254");
  std::lock_guard lock(mutex);
  // The bytes probe runs beside the others, so its call comes in any place among theirs.
  EXPECT_EQ(std::erase(calls, "main peaks {}"), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"main app_info {}", "main coded {}", "main nope {}"}));
  EXPECT_TRUE(events.empty());
}

// The page of the main window asks for `app_info` as soon as it loads; these tests answer none.
CommandSink no_commands() {
  // The failure text is a JSON string, so the quotes belong to it.
  return [](const std::string&, const std::string& command, const std::string&, Reply reply) {
    reply(false, "\"Command " + command + " not found\"");
  };
}

TEST(GtkHost, ASecondStartEndsAtOnce) {
  if (xvfb::handed_over("GtkHost.ASecondStartEndsAtOnce")) return;
  test::TempDir runtime;
  // The test itself plays the running copy. It has to hold the claim until the host has returned,
  // otherwise the host would claim the folder and run.
  auto first = SingleInstance::claim(runtime.path(), "app.montaro.desktop");
  ASSERT_TRUE(first.ok() && *first);
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  bool set_up = false;
  int code = run_gtk_host(options, {}, {}, no_commands(), [&](core::WindowShell&) -> base::Status {
    set_up = true;
    return {};
  });
  EXPECT_EQ(code, 0);
  // The host returns at the empty claim, before it starts the queue, a window or setup, so 0 here
  // doesn't come from a loop that ran.
  EXPECT_FALSE(set_up);
  // The refused start has left its call on the first one's socket, even though no loop was there
  // to hear it.
  EXPECT_EQ((*first)->take_calls(), 1);
}

// Answers the first file dialog that opens, from the main loop, as a user would: accepts what it
// offers in `folder` (a folder chooser answers that folder, a save dialog its offered name
// there), or cancels when `folder` is empty. With `offered`, notes the offered name, filter and
// whether the dialog has a title of its own.
void answer_file_dialog(const std::string& folder, std::string* offered = nullptr) {
  // Lives on the heap because the timer outlasts this function. The timer owns it and deletes it
  // with its last run.
  struct Answer {
    std::string folder;
    std::string* offered;
  };
  // Has to be called on the main thread before the dialog is asked for: the dialog runs a loop of
  // its own, and the timer fires inside it. Until a dialog is there it looks again every 100 ms.
  g_timeout_add(100, [](gpointer data) -> gboolean {
    auto* answer = static_cast<Answer*>(data);
    GList* windows = gtk_window_list_toplevels();
    bool answered = false;
    for (GList* w = windows; w && !answered; w = w->next) {
      // The folder chooser is a native one and no widget, but without a desktop portal GTK shows
      // it as an ordinary file chooser dialog, which is found here like the others.
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data)) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
      // The current name exists only for dialogs that save, so a caller passes offered only for
      // those. The name is a copy to be freed; the filter's name belongs to the filter.
      if (answer->offered) {
        char* name = gtk_file_chooser_get_current_name(chooser);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        *answer->offered = std::string(name ? name : "") + " | " +
                           (filter ? gtk_file_filter_get_name(filter) : "") + " | " +
                           (gtk_window_get_title(GTK_WINDOW(w->data)) ? "titled" : "untitled");
        g_free(name);
      }
      if (answer->folder.empty()) {
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
      } else {
        // The chooser needs a moment to open the folder before it answers it.
        gtk_file_chooser_set_current_folder(chooser, answer->folder.c_str());
        // The timer keeps a bare pointer to the dialog. It stays valid because the dialog waits
        // for exactly this answer before it is closed.
        g_timeout_add(300, [](gpointer dialog) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        }, w->data);
      }
      // Set although the accept is still to come, so that the outer timer ends now and doesn't
      // answer the same dialog twice.
      answered = true;
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    if (answered) delete answer;
    return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, new Answer{folder, offered});
}

TEST(GtkHost, FolderChooserAnswersThePickedFolderOrNone) {
  if (xvfb::handed_over("GtkHost.FolderChooserAnswersThePickedFolderOrNone")) return;
  test::TempDir runtime, picked;
  fs::create_directories(picked / "Footage");
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  // "unset" tells a cancelled dialog from a failed one: only a successful answer replaces it, and
  // a cancelled dialog replaces it with none.
  std::optional<std::string> chosen, cancelled = "unset";
  std::thread worker;
  // Setup must return for the loop to run, so the dialogs are asked for from a thread that can
  // wait. Its last act is the exit, after which it doesn't touch the shell again; the shell
  // therefore outlives its use, and the join below is short.
  int code = run_gtk_host(options, {}, {}, no_commands(), [&](core::WindowShell& shell) -> base::Status {
    // Asked from another thread, as the blocking pool does.
    worker = std::thread([&shell, &chosen, &cancelled, folder = (picked / "Footage").string()] {
      // Posted before the chooser is asked for, since pick_folder blocks this thread until
      // something has answered the dialog.
      shell.post([folder] { answer_file_dialog(folder); });
      auto first = shell.pick_folder(shell.window("main").get());
      if (first.ok()) chosen = *first;
      shell.post([] { answer_file_dialog(""); });
      // No owner means an empty label and so a dialog without a parent, which must work as well.
      auto second = shell.pick_folder(nullptr);
      if (second.ok()) cancelled = *second;
      shell.exit(0);
    });
    return {};
  });
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(chosen, (picked / "Footage").string());
  EXPECT_EQ(cancelled, std::nullopt);
}

TEST(GtkHost, SaveDialogAnswersTheChosenFileOrNone) {
  if (xvfb::handed_over("GtkHost.SaveDialogAnswersTheChosenFileOrNone")) return;
  test::TempDir runtime, picked;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  std::optional<std::string> chosen, cancelled = "unset";
  std::string offered_first, offered_second;
  std::thread worker;
  int code = run_gtk_host(options, {}, {}, no_commands(), [&](core::WindowShell& shell) -> base::Status {
    worker = std::thread([&, folder = picked.path().string()] {
      // The same request is used twice, first with an owner and then without one.
      const core::SaveDialog dialog{"Montaro recovery key.txt", "Text", "txt"};
      // offered_first is written on the main thread and read by the test only after the host has
      // returned and the thread was joined, so it needs no lock.
      shell.post([&, folder] { answer_file_dialog(folder, &offered_first); });
      auto first = shell.pick_save_file(shell.window("main").get(), dialog);
      if (first.ok()) chosen = *first;
      shell.post([&] { answer_file_dialog("", &offered_second); });
      auto second = shell.pick_save_file(nullptr, dialog);
      if (second.ok()) cancelled = *second;
      shell.exit(0);
    });
    return {};
  });
  worker.join();
  EXPECT_EQ(code, 0);
  // The test sets only the folder, so the file name in the answer is the one the request offered.
  // The folder is new and empty, so no question about overwriting comes up.
  EXPECT_EQ(chosen, (picked / "Montaro recovery key.txt").string());
  EXPECT_EQ(cancelled, std::nullopt);
  EXPECT_EQ(offered_first, "Montaro recovery key.txt | Text | untitled");
  EXPECT_FALSE(fs::exists(picked / "Montaro recovery key.txt"));  // the shell writes nothing
}

// Answers the first open-file dialog as a user would: picks `file` in it, or cancels when `file` is
// empty. Notes on `offered` the dialog's filter, whether it picks one existing file, and whether
// it has a title of its own.
void answer_open_dialog(const std::string& file, std::string* offered) {
  // Passed to the timer and deleted by it once a dialog was answered, as in answer_file_dialog.
  // Here offered is written without a check, so it must not be null.
  struct Answer {
    std::string file;
    std::string* offered;
  };
  g_timeout_add(100, [](gpointer data) -> gboolean {
    auto* answer = static_cast<Answer*>(data);
    GList* windows = gtk_window_list_toplevels();
    bool answered = false;
    for (GList* w = windows; w && !answered; w = w->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data)) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
      GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
      // Both halves count: the action rules out choosing a folder or a name to save, and the
      // second rules out choosing several files.
      const bool one_file = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN &&
                            !gtk_file_chooser_get_select_multiple(chooser);
      *answer->offered = std::string(filter ? gtk_file_filter_get_name(filter) : "") + " | " +
                         (one_file ? "one file" : "other") + " | " +
                         (gtk_window_get_title(GTK_WINDOW(w->data)) ? "titled" : "untitled");
      if (answer->file.empty()) {
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
      } else {
        // Selecting a file also makes the chooser open its folder, which it does over later turns
        // of the loop.
        gtk_file_chooser_select_filename(chooser, answer->file.c_str());
        // The chooser needs a moment to open the file's folder before it answers it.
        g_timeout_add(300, [](gpointer dialog) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        }, w->data);
      }
      answered = true;
    }
    g_list_free(windows);
    if (answered) delete answer;
    return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, new Answer{file, offered});
}

TEST(GtkHost, OpenDialogAnswersTheChosenFileOrNone) {
  if (xvfb::handed_over("GtkHost.OpenDialogAnswersTheChosenFileOrNone")) return;
  test::TempDir runtime, picked;
  // The file has to exist, because an open dialog selects only what is there, and its ending has
  // to pass the filter "*.drp".
  test::write_file(picked / "Cut.drp", "drp");
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  std::optional<std::string> chosen, cancelled = "unset";
  std::string offered_first, offered_second;
  std::thread worker;
  int code = run_gtk_host(options, {}, {}, no_commands(), [&](core::WindowShell& shell) -> base::Status {
    // As with the other dialogs, each answer is posted ahead of the call that blocks, and the exit
    // comes last.
    worker = std::thread([&, file = (picked / "Cut.drp").string()] {
      const core::OpenDialog dialog{"DaVinci Resolve project", "drp"};
      shell.post([&, file] { answer_open_dialog(file, &offered_first); });
      auto first = shell.pick_open_file(shell.window("main").get(), dialog);
      if (first.ok()) chosen = *first;
      shell.post([&] { answer_open_dialog("", &offered_second); });
      auto second = shell.pick_open_file(nullptr, dialog);
      if (second.ok()) cancelled = *second;
      shell.exit(0);
    });
    return {};
  });
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(chosen, (picked / "Cut.drp").string());
  EXPECT_EQ(cancelled, std::nullopt);
  EXPECT_EQ(offered_first, "DaVinci Resolve project | one file | untitled");
  // The dialog offers the same with and without an owner. A cancelled dialog was looked at before
  // it was closed, so this also shows that the second one really opened.
  EXPECT_EQ(offered_second, offered_first);
}

// A command sink that notes each call as "LABEL COMMAND ARGS" and answers `app_info`.
struct RecordingSink {
  std::mutex mutex;
  std::vector<std::string> calls;
  // The returned function keeps a pointer to this object, so the recorder has to be declared
  // before the host runs and outlive it.
  CommandSink sink() {
    return [this](const std::string& label, const std::string& command, const std::string& args,
                  Reply reply) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(label + " " + command + " " + args);
      }
      if (command == "app_info") return reply(true, R"({"version":"0.4.8"})");
      reply(false, "\"Command " + command + " not found\"");
    };
  }
  // Matches the whole text, so label, command and arguments all have to agree: "review app_info
  // {}" is not satisfied by the main window's call.
  bool saw(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

TEST(GtkHost, ReviewWindowOpensAtRunTimeAndClosesForReal) {
  if (xvfb::handed_over("GtkHost.ReviewWindowOpensAtRunTimeAndClosesForReal")) return;
  test::TempDir runtime;
  RecordingSink commands;
  std::vector<std::string> shell_heard;
  std::vector<std::string> own_heard;
  core::ShellHandlers handlers;
  // The handler for the whole shell, beside the one the review window gets for itself. The two
  // lists show that both hear of its end.
  handlers.on_window_event = [&](core::Window& window, core::WindowEvent event) {
    if (event == core::WindowEvent::close_requested) shell_heard.push_back(window.label() + ":close");
    if (event == core::WindowEvent::destroyed) shell_heard.push_back(window.label() + ":destroyed");
  };
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  bool decorated = false;
  int width = 0;
  int height = 0;
  bool second_refused = false;
  bool gone_after_close = false;
  bool made_again = false;
  int code = run_gtk_host(
      options, handlers, {}, commands.sink(), [&](core::WindowShell& shell) -> base::Status {
        // On failure this returns the error from setup, and the host ends with 101. The window is
        // made before the loop starts, which works because the host made its web context ahead of
        // setup.
        MONTARO_TRY(auto review,
                    shell.create_review_window(
                        true, [&own_heard](core::Window& window, core::WindowEvent event) {
                          if (event == core::WindowEvent::destroyed) {
                            own_heard.push_back(window.label() + ":destroyed");
                          }
                        }));
        EXPECT_EQ(review->label(), "review");
        EXPECT_EQ(shell.window("review"), review);
        EXPECT_TRUE(*review->is_visible());
        EXPECT_FALSE(*shell.window("main")->is_visible()) << "the main window stays as it was";
        // The label is taken while the first window is open, so the call fails before it builds
        // anything.
        second_refused = !shell.create_review_window(true, {}).ok();
        auto& host = dynamic_cast<detail::GtkHostWindow&>(*review);
        decorated = gtk_window_get_decorated(host.gtk_window()) != FALSE;
        // Its page is the one at "#review", and its calls come from the review window.
        when([&, review] { return gtk_page_loaded(*review) && commands.saw("review app_info {}"); },
             [&, review] {
               gtk_window_get_size(dynamic_cast<detail::GtkHostWindow&>(*review).gtk_window(),
                                   &width, &height);
               // The user closes it: nothing holds it back.
               gtk_window_close(dynamic_cast<detail::GtkHostWindow&>(*review).gtk_window());
               when([&] { return shell.window("review") == nullptr; },
                    [&, review] {
                      // The step still holds the window, so the object is alive although the shell
                      // has let it go. Asking it for its visibility must then fail and not answer
                      // false.
                      gone_after_close = shell.window("review") == nullptr &&
                                         !review->is_visible().ok();
                      // The label is free again, so a new window can be made. It isn't to be
                      // shown, so it exists but stays hidden.
                      made_again = shell.create_review_window(false, {}).ok() &&
                                   !*shell.window("review")->is_visible();
                      shell.exit(0);
                    });
             });
        return {};
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(second_refused);
  EXPECT_TRUE(decorated);
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
  EXPECT_TRUE(gone_after_close);
  EXPECT_TRUE(made_again);
  // The one entry comes from the window the user closed. There is no close request for it, unlike
  // what a window that may refuse to close would report.
  EXPECT_EQ(shell_heard, std::vector<std::string>{"review:destroyed"});
  EXPECT_EQ(own_heard, std::vector<std::string>{"review:destroyed"});
}

TEST(GtkHost, FramelessWindowResizesFromItsBorderAndTellsThePage) {
  if (xvfb::handed_over("GtkHost.FramelessWindowResizesFromItsBorderAndTellsThePage")) return;
  test::TempDir runtime;
  RecordingSink commands;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.single_instance = false;
  Pointer pointer;
  ASSERT_TRUE(pointer);
  // Filled in on the loop once the drag has taken effect, and compared after the host has
  // returned.
  core::PhysicalSize final_size;
  std::string told;
  int code = run_gtk_host(
      options, {}, {}, commands.sink(), [&](core::WindowShell& shell) -> base::Status {
        auto main = shell.window("main");
        (void)main->set_outer_position({100, 100});
        (void)main->show();
        // Taken once and kept as a bare pointer: the main window stays open for the whole run, and
        // its view with it.
        auto* view = dynamic_cast<detail::GtkHostWindow&>(*main).view();
        when([&, main] { return gtk_page_loaded(*main) && commands.saw("main app_info {}"); },
             [&, main, view] {
               // The window's top is at 100 and it is 760 high, so this is 100 + 380 = 480, far
               // from the corners, where a drag could change the height too.
               constexpr int middle_y = 100 + 760 / 2;
               // A drag inside the page is the page's; a drag from the right edge resizes. The
               // final width tells which of the two resized.
               std::vector<std::function<void()>> steps{
                   [&] { pointer.move(700, middle_y); },
                   [&] { pointer.press(); },
                   [&] { pointer.move(800, middle_y); },
                   [&] { pointer.move(900, middle_y); },
                   [&] { pointer.release(); },
                   [&] { pointer.move(100 + 1200 - 2, middle_y); },
                   [&] { pointer.press(); },
                   [&] { pointer.move(100 + 1200 + 98, middle_y); },
                   [&] { pointer.move(100 + 1200 + 198, middle_y); },
                   [&] { pointer.release(); },
               };
               // The first drag goes from 700 to 900 inside the page. The second starts at 1298,
               // two pixels inside the right edge at 1300, and ends at 1498, again 200 further.
               // Each step has its own turn, so that the window handles one pointer event before
               // the next arrives.
               in_turns(std::move(steps), [&, main, view] {
                 // The pointer was released by now, but the new size may arrive later, so the test
                 // waits for the width to change.
                 when([main] { return main->inner_size()->w != 1200; },
                      [&, main, view] {
                        final_size = *main->inner_size();
                        auto expected = "main " + std::to_string(final_size.w) + "x" +
                                        std::to_string(final_size.h);
                        when(
                            [&, view, expected] {
                              // The script answers later, so the comparison below sees the result
                              // of an earlier round. The condition therefore holds a turn or more
                              // after the page has shown the size.
                              evaluate(view, "document.getElementById('size').textContent",
                                       [&](std::string text) { told = std::move(text); });
                              return told == expected;
                            },
                            [&] { shell.exit(0); });
                      });
               });
             });
        return {};
      });
  EXPECT_EQ(code, 0);
  // 1200 + 200 from the edge alone. Had the drag inside the page resized the window as well, the
  // width would be another.
  EXPECT_EQ(final_size.w, 1400u);
  EXPECT_EQ(final_size.h, 760u);
  EXPECT_EQ(told, "main 1400x760");
}

// WebKitGTK plays no <video> from a custom scheme: the window's media come from the loopback
// media server, which its policy names, and play and seek there.
TEST(GtkHost, PlaysAndSeeksMediaFromItsLoopbackServer) {
  if (xvfb::handed_over("GtkHost.PlaysAndSeeksMediaFromItsLoopbackServer")) return;
  test::TempDir runtime;
  test::TempDir clips;
  const auto& all = testing::test_clips();
  for (const auto& clip : all) ASSERT_TRUE(testing::make_test_clip(clips.path(), clip)) << clip.name;
  testing::MediaLog log;
  std::string base;
  // Keeps a reference to base, which is still empty here: the address is known only once the host
  // has started its media server.
  SchemeHandlers schemes = testing::registry_schemes(base);
  CommandSink sink = testing::app_info_sink();
  std::vector<std::string> results;
  std::vector<std::size_t> log_marks;
  std::string media_origin;
  GtkHostOptions options;
  options.runtime_folder = runtime.path();
  options.web_data_folder = runtime / "web";
  int code = run_gtk_host(options, {}, schemes, sink, [&](core::WindowShell& shell) -> base::Status {
    // Already set, because the host starts the media server before it calls setup.
    media_origin = dynamic_cast<detail::GtkShell&>(shell).media_origin();
    auto main = shell.window("main");
    if (!main) return base::fail("no main window");
    (void)main->show();
    // Plays one clip and calls itself for the next from the snapshot's callback, so no two clips
    // play at once and their requests don't mix in the log. It is shared because those callbacks
    // come after setup has returned.
    auto play = std::make_shared<std::function<void(std::size_t)>>();
    *play = [&, main, play](std::size_t at) {
      // One past the last clip ends the run. With no clips at all this would be the first call.
      if (at == all.size()) return shell.exit(0);
      log_marks.push_back(log.lines().size());
      auto* view = dynamic_cast<detail::GtkHostWindow&>(*main).view();
      // Built here and not before the run, since base gets its value only while the host starts.
      auto url = base + media::register_media_url(clips / all[at].name);
      call_async(view, testing::play_probe(url).c_str(), [&, main, play, at](std::string result) {
        results.push_back(std::move(result));
        gtk_snapshot_png(*main, [&, play, at](base::Result<std::string> png) {
          EXPECT_TRUE(png.ok());
          if (png) {
            // Kept for a person to look at; the test itself checks only that a picture could be
            // taken.
            auto saved = testing::save_artifact(test::build_dir(),
                                                "media-play-webkitgtk-" + all[at].name + ".png", *png);
            std::cout << "the frame at 12.5 s: " << saved.string() << "\n";
          }
          (*play)(at + 1);
        });
      });
    };
    when([main] { return gtk_page_loaded(*main); }, [play] { (*play)(0); });
    return {};
  });
  EXPECT_EQ(code, 0);
  // The slash after the origin matters: without it an origin ending in port 80 would also match an
  // address with port 8080.
  EXPECT_EQ(base.rfind(media_origin + "/", 0), 0u) << base;
  EXPECT_EQ(media_origin.rfind("http://127.0.0.1:", 0), 0u) << media_origin;
  // Stops the test here on a mismatch, because the loop below uses the same index for clips,
  // results and marks.
  ASSERT_EQ(results.size(), all.size());
  auto lines = log.lines();
  // Closes the last clip's range, so mark i + 1 exists for every clip.
  log_marks.push_back(lines.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(results[i], "20.0 12.0 true false") << all[i].name;
    std::cout << "WebKitGTK's requests for " << all[i].name << ":\n";
    bool ranged = false;
    for (std::size_t at = log_marks[i]; at < log_marks[i + 1]; ++at) {
      std::cout << "  " << lines[at] << "\n";
      // One request with a byte range is enough for the clip.
      ranged = ranged || lines[at].find("Range: \"bytes=") != std::string::npos;
    }
    EXPECT_GT(log_marks[i + 1], log_marks[i]) << all[i].name << ": no request reached the server";
    // A range is demanded only of clips with index_at_end, where the player has to jump to the end
    // before it can start. The others may be read from the front in one go.
    EXPECT_TRUE(ranged || !all[i].index_at_end) << all[i].name << ": the player asked for no range";
  }
}

}  // namespace
}  // namespace montaro::shell
