// The real program's loopback page in headless Chromium.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <openssl/evp.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "app/media/media_registry.hpp"
#include "shell/detail/test_http.hpp"
#include "shell/shell.hpp"
#include "shell/testing/child_program.hpp"
#include "shell/testing/inline_probe.hpp"
#include "shell/testing/media_play.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Each test here skips itself when this path is missing, so a machine without Chromium reports a
// skip and not a failure.
const fs::path k_chromium = "/usr/bin/chromium";

// Chromium driven over its DevTools protocol: a page is opened and its text read back.
class Browser {
 public:
  // Port 0 lets Chromium choose its DevTools port. The constructor reads that port from the error
  // output, asks /json/list for the first target of type "page", and opens a WebSocket to that
  // target. If no port or no page turns up it returns early with socket_ still null, so callers
  // must check ready() before anything else.
  explicit Browser(const fs::path& profile)
      : process_({.args = {k_chromium.string(), "--headless", "--no-sandbox", "--disable-gpu",
                           "--disable-background-networking", "--disable-component-update",
                           "--no-first-run", "--remote-debugging-port=0",
                           "--user-data-dir=" + profile.string(), "about:blank"},
                  .pipe_output = false,
                  .stop_signal = SIGTERM}) {
    const std::string marker = "DevTools listening on ws://127.0.0.1:";
    // Chromium may log other lines first, so up to 200 are read before giving up with port_ still
    // 0.
    for (int i = 0; i < 200; ++i) {
      auto line = process_.read_error_line();
      auto at = line.find(marker);
      if (at == std::string::npos) continue;
      // stoi stops at the first character that isn't a digit, so "41873/devtools/browser/x" after
      // the marker gives 41873.
      port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + marker.size())));
      break;
    }
    if (port_ == 0) return;
    auto targets = nlohmann::json::parse(
        test_http::request("127.0.0.1", port_, "GET", "/json/list").body, nullptr, false);
    for (const auto& target : targets) {
      if (target.value("type", "") != "page") continue;
      std::string url = target.value("webSocketDebuggerUrl", "");
      path_ = url.substr(url.find('/', std::string("ws://").size()));
      break;
    }
    if (path_.empty()) return;
    socket_ = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(io_);
    socket_->next_layer().connect({asio::ip::make_address("127.0.0.1"), port_});
    socket_->handshake("127.0.0.1:" + std::to_string(port_), path_);
  }

  // call() and everything built on it use socket_ without a check, so they may run only when this
  // is true.
  bool ready() const { return socket_ != nullptr; }

  // Sends one command and blocks until the reply with the same id arrives. DevTools also sends
  // events over this socket. They carry no id, read as 0 here, and are dropped, since command ids
  // start at 1. There is no time limit in here, and a socket error is thrown.
  nlohmann::json call(const std::string& method, nlohmann::json params) {
    nlohmann::json message{{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    socket_->write(asio::buffer(message.dump()));
    while (true) {
      beast::flat_buffer buffer;
      socket_->read(buffer);
      auto reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (reply.is_object() && reply.value("id", 0) == id_) return reply;
    }
  }

  // The value of the expression in the page once it is not empty, or empty after a long wait.
  std::string wait_for_text(const std::string& expression) {
    std::string text;
    test::wait_for(
        [&] {
          // `awaitPromise` lets the expression be an async function, whose settled value comes
          // back, and `returnByValue` asks for the value itself instead of a handle to it.
          auto reply =
              call("Runtime.evaluate",
                   {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
          // When the script throws there is no string here: the missing members read as null and
          // the text stays empty, so the wait goes on. Numbers and booleans count as empty too,
          // which is why callers' expressions produce strings. An expression may be evaluated more
          // than once.
          auto value = reply["result"]["result"]["value"];
          text = value.is_string() ? value.get<std::string>() : "";
          return !text.empty();
        },
        std::chrono::seconds(30));
    return text;
  }

  // This doesn't wait for the page to load, so callers follow it with wait_for_text on something
  // the new page shows.
  void open(const std::string& url) { call("Page.navigate", {{"url", url}}); }

  // A PNG of the page as shown now.
  std::string screenshot() {
    auto reply = call("Page.captureScreenshot", {{"format", "png"}});
    std::string text = reply["result"].value("data", "");
    // Every 4 base64 characters decode to 3 bytes, and 3 spare bytes are added: 8 characters get a
    // buffer of 9. A reply without "data" gives an empty text and, in the end, an empty string.
    std::string png(text.size() / 4 * 3 + 3, '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    if (size < 0) return {};
    // The block decoder counts the padding as bytes.
    auto padding = static_cast<int>(text.size() - text.find_last_not_of('=') - 1);
    // "TQ==" decodes to 3 bytes with 2 characters of padding, so 1 byte is kept. Without this the
    // picture would end in extra zero bytes.
    png.resize(static_cast<std::size_t>(size - padding));
    return png;
  }

 private:
  testing::ChildProgram process_;
  // Stays 0 when Chromium never announced a port.
  std::uint16_t port_ = 0;
  std::string path_;
  // Must be declared before socket_, which is built on it: members are destroyed in reverse order,
  // so the socket goes first, then this context, and the process last.
  asio::io_context io_;
  std::unique_ptr<websocket::stream<asio::ip::tcp::socket>> socket_;
  // Raised before each command, so the first one sent has id 1 and 0 can mean "no id".
  int id_ = 0;
};

// Returns 0 when the bind or the lookup fails, so the caller has to check for it.
std::uint16_t free_port() {
  // Port 0 on a throwaway host gives a free one; the program binds it a moment later.
  std::uint16_t port = 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address is bound with port 0, and getsockname then overwrites it with the port the system
  // picked, in network byte order.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

TEST(BrowserPage, ShowsTheVersionFromTheCore) {
  if (!fs::exists(k_chromium)) GTEST_SKIP() << "no chromium";
  auto port = free_port();
  ASSERT_NE(port, 0);
  // Set before the child is started, because a process gets its environment at its start.
  test::EnvGuard port_env("MONTARO_PAGE_PORT", std::to_string(port));
  testing::ChildProgram app({.args = {(test::build_dir() / "shell" / "montaro_shell_test_host").string(), "--headless"},
                             .pipe_errors = false,
                             .stop_signal = SIGTERM});
  // This line is the only source of the path prefix that every accepted request below needs.
  auto line = app.read_line();
  test_http::PageUrl url;
  ASSERT_TRUE(test_http::parse_page_line(line, url)) << line;
  EXPECT_EQ(url.port, port);

  auto origin = "http://127.0.0.1:" + std::to_string(url.port);
  test::TempDir profile;
  Browser browser(profile.path());
  ASSERT_TRUE(browser.ready()) << "chromium did not start";

  // Shown only once the page's `app_info` call came back through the loopback command channel.
  const std::string version_text =
      "document.querySelector('#version[data-state=ready]')?.textContent ?? ''";
  browser.open(origin + url.prefix());
  EXPECT_EQ(browser.wait_for_text(version_text), "Version 0.4.8");
  EXPECT_EQ(browser.wait_for_text("document.querySelector('h1')?.textContent ?? ''"), "Montaro");

  browser.open(origin + url.prefix() + "#review");
  EXPECT_EQ(browser.wait_for_text(version_text), "Version 0.4.8");

  // An inline script added to the document does not run; an inline style does apply.
  EXPECT_EQ(browser.wait_for_text(probes::k_inline_probe),
            "false 123px");

  // Without the secret the host answers nothing of the page.
  browser.open(origin + "/");
  // The expression stays empty until the document is complete, so a page that is still loading is
  // polled again and not compared half done.
  EXPECT_EQ(
      browser.wait_for_text("document.readyState === 'complete' ? document.body.innerText : ''"),
      "Not found");

  // The same refusal seen without a browser: both the root and a command path give 404 when the
  // prefix is absent.
  EXPECT_EQ(test_http::request("127.0.0.1", url.port, "GET", "/").status, 404);
  EXPECT_EQ(test_http::request("127.0.0.1", url.port, "POST", "/ipc/app_info", "{}").status, 404);

  // With the prefix the request does reach the commands, so an unknown name gets 400 and a JSON
  // string as its body, not the 404 above.
  auto unknown =
      test_http::request("127.0.0.1", url.port, "POST", url.prefix() + "ipc/list_things", "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "\"Command list_things not found\"");

  // Exactly one line on standard output.
  EXPECT_EQ(app.rest_of_output(), "");
}

// Here the host runs on a thread of the test's own process, not as a child program, so the test
// can hold the shell and send events and window calls to it directly.
TEST(BrowserPage, EventsReachThePageOverTheStream) {
  if (!fs::exists(k_chromium)) GTEST_SKIP() << "no chromium";
  // These two promises carry the address line and the shell from the host's thread to the test.
  // Each can be set only once, so a second announcement would throw.
  std::promise<std::string> line_promise;
  std::promise<core::WindowShell*> shell_promise;
  PageHostOptions options;
  options.port = 0;
  options.announce = [&](const std::string& line) { line_promise.set_value(line); };
  CommandSink sink = testing::app_info_sink();
  // A thumbnail the core knows: a small SVG picture.
  const std::string hash(64, 'c');
  SchemeHandlers schemes;
  // Any path but the hash gives nullopt, which is what makes the 'missing' picture further down
  // fail to load.
  schemes.thumb = [hash](std::string_view path) -> std::optional<SchemeResource> {
    if (path != hash) return std::nullopt;
    auto svg = std::make_shared<std::string>(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="7"></svg>)");
    // The reader holds a share of the text, so the bytes stay alive after this handler has
    // returned.
    return SchemeResource{
        "image/svg+xml", svg->size(),
        [svg](std::uint64_t offset, std::uint64_t length) -> base::Result<std::string> {
          return svg->substr(offset, length);
        }};
  };
  int code = -1;
  // run_page_host occupies this thread until the shell is told to exit. `code` is written here and
  // read only after the join, so it needs no lock.
  std::thread host([&] {
    code = run_page_host(options, {}, schemes, sink, [&](core::WindowShell& shell) -> base::Status {
      shell_promise.set_value(&shell);
      return {};
    });
  });
  auto* shell = shell_promise.get_future().get();
  test_http::PageUrl url;
  ASSERT_TRUE(test_http::parse_page_line(line_promise.get_future().get(), url));
  // The window is asked from within a posted function. Waiting for the answer also keeps the local
  // promise, captured by reference, alive until that function has set it.
  auto visible = [shell] {
    std::promise<bool> answer;
    shell->post([&] { answer.set_value(*shell->window("main")->is_visible()); });
    return answer.get_future().get();
  };
  // The window has to be visible first, or its hiding after "first-close" would prove nothing.
  shell->post([shell] { (void)shell->window("main")->show(); });
  EXPECT_TRUE(visible());

  {
    // The browser is declared after its profile folder and so is destroyed before it. The
    // enclosing block ends both before the host is told to exit.
    test::TempDir profile;
    Browser browser(profile.path());
    ASSERT_TRUE(browser.ready());
    browser.open("http://127.0.0.1:" + std::to_string(url.port) + url.prefix());
    EXPECT_EQ(browser.wait_for_text(
                  "document.querySelector('#version[data-state=ready]')?.textContent ?? ''"),
              "Version 0.4.8");
    // The page answers "first-close" with a note and by hiding its window through the shell.
    // Its stream may open a moment after the page shows, so the event is sent until it lands.
    EXPECT_TRUE(test::wait_for(
        [&] {
          // Each round sends the event again and gives the page 200 ms to hide the window, for 30
          // seconds at most.
          EXPECT_TRUE(shell->emit("first-close", "null").ok());
          return test::wait_for([&] { return !visible(); }, std::chrono::milliseconds(200));
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(browser.wait_for_text("document.getElementById('note')?.textContent ?? ''"),
              "Montaro keeps running in the tray.");

    // Thumbnails load through the adapter's URL; the same picture from another origin doesn't.
    auto probe = R"((async () => {
      const { thumbUrl } = await import(new URL('assets/shell-adapter.js', location.href));
      const load = (src) => new Promise((done) => {
        const image = new Image();
        image.onload = () => done(`${image.naturalWidth}x${image.naturalHeight}`);
        image.onerror = () => done('error');
        image.src = src;
      });
      const own = thumbUrl('HASH');
      const other = new URL(own, location.href);
      other.hostname = 'localhost';
      return [await load(own), await load(other.href), await load(thumbUrl('missing'))].join(' ');
    })())";
    std::string script = probe;
    script.replace(script.find("HASH"), 4, hash);
    EXPECT_EQ(browser.wait_for_text(script), "5x7 error error");
  }
  shell->exit(0);
  host.join();
  EXPECT_EQ(code, 0);
}

// Each clip is registered, played in a freshly opened page, captured as a picture and then checked
// for the requests the player made. One browser and one host serve all the clips.
TEST(BrowserPage, PlaysAndSeeksMediaStreamedByThePageHost) {
  if (!fs::exists(k_chromium)) GTEST_SKIP() << "no chromium";
  test::TempDir clips;
  testing::MediaLog log;
  std::promise<std::string> line_promise;
  std::promise<core::WindowShell*> shell_promise;
  PageHostOptions options;
  options.port = 0;
  options.announce = [&](const std::string& line) { line_promise.set_value(line); };
  std::string base;
  SchemeHandlers schemes = testing::registry_schemes(base);
  CommandSink sink = testing::app_info_sink();
  int code = -1;
  std::thread host([&] {
    code = run_page_host(options, {}, schemes, sink, [&](core::WindowShell& shell) -> base::Status {
      shell_promise.set_value(&shell);
      return {};
    });
  });
  auto* shell = shell_promise.get_future().get();
  test_http::PageUrl url;
  ASSERT_TRUE(test_http::parse_page_line(line_promise.get_future().get(), url));
  {
    test::TempDir profile;
    Browser browser(profile.path());
    ASSERT_TRUE(browser.ready());
    for (const auto& clip : testing::test_clips()) {
      ASSERT_TRUE(testing::make_test_clip(clips.path(), clip)) << clip.name;
      auto media_url = base + media::register_media_url(clips / clip.name);
      browser.open("http://127.0.0.1:" + std::to_string(url.port) + url.prefix());
      EXPECT_EQ(browser.wait_for_text("document.readyState === 'complete' ? 'yes' : ''"), "yes");
      // The log keeps growing from clip to clip, so its length is noted first and only the lines
      // after it are counted for this one.
      auto before = log.lines().size();
      // The probe is wrapped in an async function that is called at once, so its result is a
      // promise that wait_for_text can wait for.
      EXPECT_EQ(browser.wait_for_text("(async () => {" + testing::play_probe(media_url) + "})()"),
                "20.0 12.0 true false")
          << clip.name;
      auto picture = browser.screenshot();
      // A failed capture or decode gives an empty string, which this catches before the picture is
      // saved.
      EXPECT_GT(picture.size(), 1000u) << clip.name;
      auto saved = testing::save_artifact(test::build_dir(),
                                          "media-play-chromium-" + clip.name + ".png", picture);
      std::cout << "the frame at 12.5 s: " << saved.string() << "\n";
      auto lines = log.lines();
      std::cout << "Chromium's requests for " << clip.name << ":\n";
      bool ranged = false;
      for (std::size_t i = before; i < lines.size(); ++i) {
        std::cout << "  " << lines[i] << "\n";
        ranged = ranged || lines[i].find("Range: \"bytes=") != std::string::npos;
      }
      EXPECT_GT(lines.size(), before) << clip.name << ": no request reached the server";
      // A range is demanded only of clips with their index at the end. The others may play from a
      // plain request.
      EXPECT_TRUE(ranged || !clip.index_at_end) << clip.name << ": the player asked for no range";
    }
  }
  // The exit makes run_page_host return on the other thread, and the join must come before `code`
  // is read.
  shell->exit(0);
  host.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace montaro::shell
