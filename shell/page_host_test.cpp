/*
 * Runs a real page host on a second thread and checks it from outside, over HTTP on loopback, and
 * from inside, through the shell pointer its setup callback hands over. The fixture waits for that
 * pointer and for the announced line, takes port and secret from the line, and builds its targets
 * from them. A request for a command passes through the host to a scripted sink, which records
 * label, name and arguments before it answers. What both threads touch is held under one mutex,
 * and work on windows is mostly posted to the host's loop. The later tests need no such fixture:
 * they run a host just long enough for one question, or call the scripted-answer helpers directly.
 */
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/commands/dispatcher.hpp"
#include "base/echo.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "shell/detail/page_assets.hpp"
#include "shell/detail/test_http.hpp"
#include "shell/shell.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace asio = boost::asio;
using test_http::request;

// Gives the suffix the tests append to a window's label, so a close request on the main window is
// recorded as "main:close". Kinds without a case of their own become ":other" and so still show up
// when the whole list is compared.
std::string event_name(core::WindowEvent event) {
  switch (event) {
    case core::WindowEvent::close_requested:
      return ":close";
    case core::WindowEvent::destroyed:
      return ":destroyed";
    default:
      return ":other";
  }
}

// A waveform's bytes: zero, high values and a run that is neither UTF-8 nor JSON.
const std::string k_peak_bytes("\x00\xff\x00\x80\xc3\x28\"\r\n\xfe", 10);

// The host lives on thread_ from SetUp to TearDown while the test body acts as its client. Every
// test gets a new host, so window state, recorded calls and the port don't carry over from one
// test to the next.
class PageHostTest : public ::testing::Test {
 protected:
  // Starts the host and returns once the setup callback has delivered the shell and the first
  // announcement has delivered the address. Until both are there, a test has neither a port to
  // connect to nor a shell to post to.
  void SetUp() override {
    // Held by shared_ptr because the announce callback goes into a copyable function object, which
    // a move-only promise can't enter by value. It also has to outlive SetUp, since the callback
    // is kept for later announcements.
    auto line_promise = std::make_shared<std::promise<std::string>>();
    auto line_future = line_promise->get_future();
    std::promise<core::WindowShell*> shell_promise;
    auto shell_future = shell_promise.get_future();

    PageHostOptions options;
    // Port 0 lets the system pick a free one, so runs side by side don't collide. The real number
    // is known only from the announced line.
    options.port = 0;
    // The first line names the page; later ones (the review window's) are kept.
    options.announce = [this, line_promise](const std::string& line) {
      std::lock_guard lock(mutex_);
      // A promise takes one value and throws on a second, so only the announcement that finds the
      // list empty may set it. The test must therefore push the line after this check, not before.
      if (announced_.empty()) line_promise->set_value(line);
      announced_.push_back(line);
    };
    core::ShellHandlers handlers;
    handlers.on_window_event = [this](core::Window& window, core::WindowEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(window.label() + event_name(event));
    };
    SchemeHandlers schemes;
    // Each byte is the digit of its own offset, so a range answer shows at a glance which part was
    // sent: bytes 3 to 5 are "345".
    test::write_file(media_dir_ / "clip.mp4", "0123456789");
    // Knows a single id and gives nothing for others, which the media test expects to see as 404.
    // The path is captured by value because the handler is used after SetUp has returned.
    schemes.media = [file = media_dir_ / "clip.mp4"](
                        std::string_view id) -> std::optional<std::filesystem::path> {
      if (id != "0123456789abcdef0123456789abcdef") return std::nullopt;
      return file;
    };
    // Stands in for the application's commands. The name picks the form of the answer: JSON text,
    // a late answer, a failure with a code, raw bytes, empty bytes, or the usual "not found" text
    // for the rest.
    CommandSink sink = [this](const std::string& label, const std::string& command,
                              const std::string& args, Reply reply) {
      {
        // The inner block releases the mutex before any reply is sent, so whatever the reply sets
        // off runs without it. Recording first also means a client that has its answer will find
        // its call in the list.
        std::lock_guard lock(mutex_);
        calls_.push_back(label + " " + command + " " + args);
      }
      if (command == "app_info") return reply(true, R"({"version":"0.4.8"})");
      // The thread takes its own copy of the reply, since the sink's parameter is gone by the time
      // it runs. It touches nothing of the fixture, so detaching it leaves no member in use.
      if (command == "later") {
        // Answered from another thread, as the core may.
        std::thread([reply] { reply(true, "\"late\""); }).detach();
        return;
      }
      // The third argument is the error code, which the tests look for in the montaro-error
      // header; the second is the body as it stands, already quoted as JSON.
      if (command == "coded") return reply(false, "\"no reply\"", "service.unreachable");
      if (command == "peaks") return reply(true, k_peak_bytes, {}, commands::ReplyBody::bytes);
      // Marked as bytes although there are none, so that the content type is seen to follow the
      // mark and not the content.
      if (command == "no_peaks") return reply(true, "", {}, commands::ReplyBody::bytes);
      reply(false, json::quote(commands::not_found_text(command)));
    };
    // Options, handlers, schemes and sink are copied into the thread because SetUp's own go away
    // while the host runs. The shell promise may be taken by reference, as SetUp waits for its
    // value before returning.
    thread_ = std::thread([=, this, &shell_promise]() mutable {
      // Blocks for the host's whole life; the code given to exit() comes back here and is checked
      // in TearDown.
      exit_code_ = run_page_host(options, handlers, schemes, sink,
                                 [&shell_promise](core::WindowShell& shell) -> base::Status {
                                   shell_promise.set_value(&shell);
                                   return {};
                                 });
    });
    shell_ = shell_future.get();
    line_ = line_future.get();
    // A fatal failure here makes GoogleTest skip the test body but still call TearDown, which ends
    // the host and joins its thread.
    ASSERT_TRUE(test_http::parse_page_line(line_, url_)) << line_;
  }

  void TearDown() override {
    // Called from the test thread to end the loop in the other one. Seven is a value the host has
    // no reason to return by itself, so the check below shows that the code passed through.
    if (shell_) shell_->exit(7);
    // Must come before exit_code_ is read, since the host thread writes it last, and before the
    // members the callbacks use are destroyed.
    thread_.join();
    EXPECT_EQ(exit_code_, 7);
  }

  // Takes the target whole and adds no prefix, so that tests can also ask for paths without the
  // secret or with a wrong one.
  test_http::Response get(const std::string& target,
                          std::map<std::string, std::string> headers = {}) {
    return request("127.0.0.1", url_.port, "GET", target, {}, std::move(headers));
  }
  test_http::Response post(const std::string& target, std::string body,
                           std::map<std::string, std::string> headers = {}) {
    return request("127.0.0.1", url_.port, "POST", target, std::move(body), std::move(headers));
  }

  test::TempDir media_dir_;
  // Guards calls_, events_ and announced_, which the host's callbacks fill while the test thread
  // reads them. Tests take it after their requests are answered; holding it during a request would
  // block the sink that has to record the call.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> events_;
  std::vector<std::string> announced_;
  std::thread thread_;
  // Not owned: it points at the shell that run_page_host passes to its setup callback, and is of
  // use only while that call is running.
  core::WindowShell* shell_ = nullptr;
  std::string line_;
  test_http::PageUrl url_;
  // Stays -1 if the host thread never gets a return value, which can't be mistaken for the
  // expected 7.
  int exit_code_ = -1;
};

// Compares what arrives over HTTP with the embedded assets and with the functions that give the
// policy and content types, so a changed asset needs no change here.
TEST_F(PageHostTest, ServesThePageUnderTheSecret) {
  auto document = get(url_.prefix());
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(document.body, *page_asset_bytes("/index.html"));
  EXPECT_EQ(document.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(document.headers["content-security-policy"],
            content_security_policy(Host::loopback, document_script_hash_source()));
  for (const auto& asset : page_asset_list()) {
    auto reply = get("/" + url_.secret + std::string(asset.path));
    EXPECT_EQ(reply.status, 200) << asset.path;
    EXPECT_EQ(reply.body, *page_asset_bytes(asset.path)) << asset.path;
    EXPECT_EQ(reply.headers["content-type"], content_type_for(asset.path)) << asset.path;
  }
  EXPECT_EQ(get(url_.prefix() + "nothing.js").status, 404);
  // Without the closing slash the answer is a redirect, not the document: a browser resolves
  // relative addresses from the last slash, so a page shown at this address would lose the secret
  // from them.
  EXPECT_EQ(get("/" + url_.secret).status, 308);
}

// Each refusal is a plain 404, the same as for an unknown file, so the status doesn't tell a wrong
// secret from a wrong path.
TEST_F(PageHostTest, NothingWithoutTheSecret) {
  std::string wrong = url_.secret;
  // Changes one character and keeps the length: an 'a' becomes 'b' and anything else becomes 'a',
  // so the result differs whatever secret was drawn.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Covers no secret, a wrong one, one cut to 31 characters, one with a character added, and the
  // right one a level too deep. A comparison by prefix, or a search anywhere in the path, would
  // let one of the last three through.
  for (const std::string& target :
       {std::string("/"), std::string("/index.html"), std::string("/assets/main.js"),
        std::string("/ipc/app_info"), std::string("/events"), "/" + wrong + "/",
        "/" + wrong + "/index.html", "/" + url_.secret.substr(0, 31) + "/",
        "/" + url_.secret + "0/", "/x/" + url_.secret + "/"}) {
    EXPECT_EQ(get(target).status, 404) << target;
  }
  EXPECT_EQ(post("/" + wrong + "/ipc/app_info", "{}").status, 404);
  EXPECT_EQ(post("/ipc/app_info", "{}").status, 404);
  std::lock_guard lock(mutex_);
  // The statuses alone would not show that the sink was left alone; a command could have run and
  // its answer been hidden behind the 404.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PageHostTest, CommandsAnswer200Or400) {
  auto info = post(url_.prefix() + "ipc/app_info", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"version":"0.4.8"})");
  EXPECT_EQ(info.headers["content-type"], "application/json");
  // Counting asks whether the header is there at all; one sent with an empty value would fail here
  // too.
  EXPECT_EQ(info.headers.count("montaro-error"), 0u);

  // A failure names its code in a header when it has one; the body is the text either way.
  auto missing = post(url_.prefix() + "ipc/nope", R"({"a":1})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "\"Command nope not found\"");
  EXPECT_EQ(missing.headers.count("montaro-error"), 0u);
  auto coded = post(url_.prefix() + "ipc/coded", "{}");
  EXPECT_EQ(coded.status, 400);
  EXPECT_EQ(coded.body, "\"no reply\"");
  EXPECT_EQ(coded.headers["montaro-error"], "service.unreachable");

  // Sent with no body and with a window label. The recorded call reads "review later {}", so an
  // empty body reaches the sink as an empty object, and the label comes from the Montaro-Window
  // header, with "main" when it is absent.
  auto late = post(url_.prefix() + "ipc/later", "", {{"Montaro-Window", "review"}});
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "\"late\"");

  std::lock_guard lock(mutex_);
  // The whole list in order, so a command run twice or one recorded under the wrong label fails as
  // well.
  EXPECT_EQ(calls_, (std::vector<std::string>{"main app_info {}", R"(main nope {"a":1})",
                                              "main coded {}", "review later {}"}));
}

// A command answering raw bytes reaches the page as those bytes, marked so the page doesn't read
// them as JSON; a failure of the same command is the usual JSON text.
TEST_F(PageHostTest, RawByteRepliesGoOutUnchanged) {
  const std::string args = R"({"file":"/r/peaks1.bin"})";
  auto peaks = post(url_.prefix() + "ipc/peaks", args, {{"Montaro-Window", "review"}});
  EXPECT_EQ(peaks.status, 200);
  EXPECT_EQ(peaks.headers["content-type"], "application/octet-stream");
  // The length is 10 and the first byte is zero, so code that took the reply for a C string would
  // announce 0 and send nothing.
  EXPECT_EQ(peaks.headers["content-length"], std::to_string(k_peak_bytes.size()));
  EXPECT_EQ(peaks.headers["cache-control"], "no-store");
  EXPECT_EQ(peaks.body, k_peak_bytes);

  auto empty = post(url_.prefix() + "ipc/no_peaks", "{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(empty.body, "");

  auto json = post(url_.prefix() + "ipc/app_info", "{}");
  EXPECT_EQ(json.headers["content-type"], "application/json");
  auto failed = post(url_.prefix() + "ipc/nope", "{}");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.headers["content-type"], "application/json");

  std::lock_guard lock(mutex_);
  // Just the first call is of interest: the arguments must come through as sent even when the
  // reply is bytes.
  EXPECT_EQ(calls_.front(), "review peaks " + args);
}

// What a client sending the bytes as they are hears: the one answer, and whether the host then
// closed the connection (it must not reset it before the answer is read).
struct RawAnswer {
  // Stays 0 when no answer could be parsed, which matches none of the expected statuses.
  int status = 0;
  std::string content_type;
  std::string body;
  // True only for an orderly end with no byte after the answer; a reset or a second answer leaves
  // it false.
  bool closed = false;
};

// Writes the bytes as given, since an HTTP client library would refuse to build most of these
// requests. It then parses one response and reads on until the connection ends, to learn how it
// ended.
RawAnswer send_raw(std::uint16_t port, const std::string& bytes) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect({asio::ip::make_address("127.0.0.1"), port});
  beast::error_code error;
  asio::write(stream, asio::buffer(bytes), error);
  // The write fails if the host closes while the client is still sending, as it might after
  // refusing a large body early. The host has to keep taking bytes for this to hold.
  EXPECT_FALSE(error) << "the host stopped reading: " << error.message();
  // Closes the sending side only, so the answer can still be read. The host thereby learns that
  // nothing more will come: in the case that promises 10 bytes and sends 2, it would otherwise
  // have to wait for the other 8.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  http::read(stream, buffer, parser, error);
  RawAnswer answer;
  if (error) {
    ADD_FAILURE() << "no answer: " << error.message();
    return answer;
  }
  answer.status = static_cast<int>(parser.get().result_int());
  answer.content_type = std::string(parser.get()[http::field::content_type]);
  answer.body = parser.get().body();
  std::array<char, 4096> rest{};
  std::size_t more = 0;
  while (!error) more += stream.read_some(asio::buffer(rest), error);
  // Reading the response may pull later bytes into the buffer, so both the buffer and the count of
  // further reads must be empty to show that a single answer was sent.
  answer.closed = error == asio::error::eof && more == 0 && buffer.size() == 0;
  return answer;
}

// A request the host can't read is answered with its status and a text the page can show, in
// the command channel's shape, before the host closes; no command runs.
TEST_F(PageHostTest, MalformedRequestsAreAnswered) {
  const std::string ipc = url_.prefix() + "ipc/";
  // Builds a request that is correct apart from what the caller puts in: Content-Length matches
  // the body, so a refusal is due to the part under test. Extra headers must each bring their own
  // line ending.
  auto post_bytes = [&](const std::string& target, const std::string& body,
                        const std::string& headers = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Adds up to 64,758 bytes: 10 lines of 1,011 and 54 of 1,012, as the number in the name grows to
  // two digits. No single line is very long, so it is the sum that has to be limited.
  std::string headers_64k;
  for (int i = 0; i < 64; ++i)
    headers_64k += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
  std::string chunks = "POST " + ipc + "app_info HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Seventeen chunks of 0x10000 bytes make 1,114,112, just over the limit of 1,048,576 that
  // sixteen would meet exactly. No length is announced, so the host can find out only by counting
  // as the chunks arrive.
  for (int i = 0; i < 17; ++i) chunks += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  chunks += "0\r\n\r\n";
  // The status says which part was refused: 413 for the body, 414 for the target, 431 for the
  // headers and 400 for what can't be parsed. The last case gives its length explicitly because it
  // begins with zero bytes.
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"a body over 1 MiB", post_bytes(ipc + "app_info", std::string(1024 * 1024 + 1, 'b')), 413},
      // More than the sockets buffer: the host reads on after its answer, or the peer's write
      // fails and the answer is lost with the reset.
      {"a body of 8 MiB", post_bytes(ipc + "app_info", std::string(8 * 1024 * 1024, 'b')), 413},
      {"chunks over 1 MiB", chunks, 413},
      {"a 100 KB command name", post_bytes(ipc + std::string(100'000, 'n'), "{}"), 414},
      {"64 KB of headers", post_bytes(ipc + "app_info", "{}", headers_64k), 431},
      {"a space in the command name", post_bytes(ipc + "app info", "{}"), 400},
      {"a control byte in the command name", post_bytes(ipc + "app\tinfo", "{}"), 400},
      {"a header without a colon", post_bytes(ipc + "app_info", "{}", "Nonsense\r\n"), 400},
      {"a length that is no number",
       "POST " + ipc + "app_info HTTP/1.1\r\nContent-Length: 2x\r\n\r\n{}", 400},
      {"a body cut short", "POST " + ipc + "app_info HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}",
       400},
      {"no request line", std::string("\0\0\0\r\n\r\n", 7), 400},
  };
  for (const auto& c : cases) {
    // A new connection for each case, as the host closes the one it has answered with an error.
    auto answer = send_raw(url_.port, c.bytes);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.content_type, "application/json") << c.what;
    // With exceptions switched off, text that isn't JSON gives a discarded value, for which
    // is_string() is false, so the check below fails with the case's name instead of a throw.
    auto text = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty())
        << c.what << ": " << answer.body;
    EXPECT_TRUE(answer.closed) << c.what;
  }
  // At the limit a body is still served, and the host still answers afterwards.
  auto full = send_raw(url_.port, post_bytes(ipc + "app_info", std::string(1024 * 1024, 'b')));
  // Exactly 1,048,576 bytes is still allowed; the first case, one byte longer, is not. Changing
  // the host's comparison from "over" to "at or over" would fail here.
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, R"({"version":"0.4.8"})");
  std::lock_guard lock(mutex_);
  // The single call is the full-size one just made, which proves that none of the malformed
  // requests reached the sink.
  ASSERT_EQ(calls_.size(), 1u);
  // The size stands for the content: "main app_info " followed by the whole body, with nothing cut
  // off.
  EXPECT_EQ(calls_[0].size(), std::string("main app_info ").size() + 1024 * 1024);
}

// Texts made from the request's own bytes reach the page as UTF-8.
TEST_F(PageHostTest, RepliesAreUtf8WhateverTheRequestHeld) {
  // The escape %ff decodes to one byte that can't occur in UTF-8. The reply carries U+FFFD, the
  // bytes EF BF BD, in its place.
  auto name = post(url_.prefix() + "ipc/%ff", "{}");
  EXPECT_EQ(name.status, 400);
  EXPECT_EQ(name.body, "\"Command \xEF\xBF\xBD not found\"");
  // E2 82 is the start of a three-byte character whose last byte is missing. The two together
  // become one replacement character, not two.
  auto split = post(url_.prefix() + "ipc/ok%E2%82", "{}");
  EXPECT_EQ(split.body, "\"Command ok\xEF\xBF\xBD not found\"");
  auto label =
      post(url_.prefix() + "ipc/shell:window.minimise", "{}", {{"Montaro-Window", "\xff"}});
  EXPECT_EQ(label.status, 400);
  EXPECT_EQ(label.body, "\"window.minimise not allowed for window \xEF\xBF\xBD\"");
  // A long label is named by its start.
  auto long_label = post(url_.prefix() + "ipc/shell:window.minimise", "{}",
                         {{"Montaro-Window", std::string(4000, 'w')}});
  // The expected text is built with the same shortening function, so this test fixes that the
  // label is shortened but not at what length.
  EXPECT_EQ(long_label.body, "\"window.minimise not allowed for window " +
                                 base::echo_prefix(std::string(4000, 'w')) + "\"");
  for (const auto* reply : {&name, &split, &label}) EXPECT_TRUE(base::valid_utf8(reply->body));
  // Only the two unknown commands are listed: names beginning with "shell:" are answered by the
  // host itself and don't reach the sink.
  std::lock_guard lock(mutex_);
  // The core is still handed the name as sent.
  EXPECT_EQ(calls_, (std::vector<std::string>{"main \xff {}", "main ok\xE2\x82 {}"}));
}

// Goes through the operations one window may call, then through what is refused by operation, by
// window label and by origin. The order matters, as later checks read state left by earlier ones.
TEST_F(PageHostTest, ShellOperationsFollowTheAccessList) {
  auto title = post(url_.prefix() + "ipc/shell:window.title", "{}");
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(title.body, "\"Montaro\"");
  // The colon is sent as %3A, so the name must be decoded before it is recognised as a shell
  // operation; the next check shows that the window really was minimised.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell%3Awindow.minimise", "{}").status, 200);
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.is_minimised", "{}").body, "true");
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.set_always_on_top", R"({"value":true})").status,
            200);
  // The operation itself is allowed, as the line before shows; here it is refused for its missing
  // value.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.set_always_on_top", "{}").status, 400);
  // The size the main window starts with; nothing before this has changed it.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.inner_size", "{}").body,
            R"({"width":1200,"height":760})");

  auto refused = post(url_.prefix() + "ipc/shell:window.set_title", R"({"title":"x"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "\"window.set_title not allowed for window main\"");
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:dialog.open", "{}").status, 400);
  // Still the first title, so the refused call above had no effect besides its 400.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.title", "{}").body, "\"Montaro\"");

  // Another label can call no shell operation, while the application's commands still answer.
  auto other =
      post(url_.prefix() + "ipc/shell:window.minimise", "{}", {{"Montaro-Window", "other"}});
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(post(url_.prefix() + "ipc/app_info", "{}", {{"Montaro-Window", "other"}}).status, 200);

  // A page of another origin that learnt the secret is still refused.
  auto foreign = post(url_.prefix() + "ipc/app_info", "{}", {{"Origin", "http://example.test"}});
  EXPECT_EQ(foreign.status, 400);
  // The host's own origin includes the port it was given, so the expected value has to be built
  // from the announced address.
  auto own = post(url_.prefix() + "ipc/app_info", "{}",
                  {{"Origin", "http://127.0.0.1:" + std::to_string(url_.port)}});
  EXPECT_EQ(own.status, 200);

  // Closing the main window through the page merely asks: the handler hears close_requested, not
  // destroyed. The review window behaves differently, as its own test shows.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.close", "{}").status, 200);
  std::lock_guard lock(mutex_);
  // The full list, so minimising, retitling and the refused calls are also shown to raise no
  // window event.
  EXPECT_EQ(events_, std::vector<std::string>{"main:close"});
}

// A browser tab is no window of Montaro's and there is no tray: the page is told so, and hides
// the window buttons that would do nothing and the notice that would send the user to a tray.
TEST_F(PageHostTest, TellsThePageItHasNoWindowButtonsAndNoTray) {
  auto frame = post(url_.prefix() + "ipc/shell:window.frame", "{}");
  EXPECT_EQ(frame.status, 200);
  EXPECT_EQ(frame.body, R"({"buttons":false,"tray":false})");
}

// The windows here are records without a native counterpart, yet they must remember what is set on
// them, because the page and the core both read it back.
TEST_F(PageHostTest, WindowStateIsKept) {
  std::promise<void> done;
  // Window state belongs to the host's loop, so the checks run there. The lambda may use this
  // function's variables by reference because the test waits for done before going on.
  shell_->post([&] {
    auto main = shell_->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(shell_->window("review"), nullptr);
    EXPECT_FALSE(*main->is_visible());
    EXPECT_TRUE(main->show().ok());
    EXPECT_TRUE(*main->is_visible());
    // Asks for less than the smallest size: 400 by 300 is raised to 900 by 600, each side on its
    // own, and the call still succeeds.
    EXPECT_TRUE(main->set_inner_size({400, 300}).ok());
    EXPECT_EQ(main->inner_size()->w, 900u);
    EXPECT_EQ(main->inner_size()->h, 600u);
    EXPECT_TRUE(main->set_title("Montaro (dev)").ok());
    // There is no window order and no screen to ask about, so these two fail instead of pretending
    // to have worked.
    EXPECT_FALSE(main->show_behind_others().ok());
    EXPECT_FALSE(main->monitors().ok());
    done.set_value();
  });
  done.get_future().get();
  // Read through the command channel this time, to show that it sees the same state the loop
  // changed.
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.title", "{}").body, "\"Montaro (dev)\"");
}

// Runs the function on the host's loop and waits for it.
template <class F>
void on_host(core::WindowShell& shell, F&& run) {
  // An ASSERT inside the function returns from that function alone, so done is still set and the
  // caller isn't left waiting. The caller does go on after such a failure.
  std::promise<void> done;
  shell.post([&] {
    run();
    done.set_value();
  });
  // The wait keeps the function and the promise alive while the loop uses them by reference, and
  // lets the caller read afterwards what the function wrote.
  done.get_future().get();
}

// Follows one review window through its life: unknown, made, addressed by label, closed, and made
// again. The main window has to stay out of all of it.
TEST_F(PageHostTest, ReviewWindowIsMadeAtRunTimeAndClosesForReal) {
  auto minimise = [&] {
    return post(url_.prefix() + "ipc/shell:window.minimise", "{}", {{"Montaro-Window", "review"}});
  };
  // The label passes the access list before there is such a window, so the answer is "not found"
  // and not "not allowed".
  EXPECT_EQ(minimise().body, "\"window not found: review\"");

  std::vector<std::string> heard;
  std::shared_ptr<core::Window> review;
  on_host(*shell_, [&] {
    auto made = shell_->create_review_window(true, [&heard](core::Window& w, core::WindowEvent e) {
      heard.push_back(w.label() + event_name(e));
    });
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    // Keeps a reference of its own, so the window object stays readable in the checks that follow
    // outside this lambda.
    review = *made;
    EXPECT_EQ(review->label(), "review");
    EXPECT_TRUE(*review->is_visible());
    EXPECT_EQ(review->inner_size()->w, 1440u);
    EXPECT_EQ(shell_->window("review"), review);
    EXPECT_FALSE(shell_->create_review_window(true, {}).ok()) << "one at a time";
  });
  {
    std::lock_guard lock(mutex_);
    // The review page shares port and secret with the main one. Only the fragment differs, and
    // browsers don't send it to a server, which is why the page must name its window in a header.
    EXPECT_EQ(announced_.back(), "Montaro review page: http://127.0.0.1:" +
                                     std::to_string(url_.port) + url_.prefix() + "#review");
  }
  // The page at "#review" calls as the review window.
  EXPECT_EQ(minimise().status, 200);
  EXPECT_TRUE(*review->is_minimised());
  EXPECT_EQ(
      post(url_.prefix() + "ipc/shell:window.title", "{}", {{"Montaro-Window", "review"}}).body,
      "\"Review \xC2\xB7 Montaro\"");

  // Its close isn't held back: the window goes, both handlers hear it, and a new one can open.
  EXPECT_EQ(
      post(url_.prefix() + "ipc/shell:window.close", "{}", {{"Montaro-Window", "review"}}).status,
      200);
  // Posted after the close was answered, so the loop has dealt with the close before these checks
  // read heard and look for the window.
  on_host(*shell_, [&] {
    EXPECT_EQ(shell_->window("review"), nullptr);
    // A single event, destroyed: unlike the main window, this one gets no close_requested that a
    // handler could hold back.
    EXPECT_EQ(heard, std::vector<std::string>{"review:destroyed"});
    // The second window gets an empty handler. One that captured heard would refer to a variable
    // that ends with this test, while the window lasts until TearDown stops the host.
    EXPECT_TRUE(shell_->create_review_window(false, {}).ok());
    EXPECT_FALSE(*shell_->window("review")->is_visible());
  });
  std::lock_guard lock(mutex_);
  EXPECT_EQ(events_, std::vector<std::string>{"review:destroyed"});
}

// No native windows: a player may run, without a picture, and placing or destroying its
// surface leaves the windows as they were.
TEST_F(PageHostTest, PlayerRunsWithoutASurface) {
  on_host(*shell_, [&] {
    EXPECT_TRUE(shell_->can_host_player().ok());
    auto made = shell_->create_review_window(false, {});
    ASSERT_TRUE(made.ok()) << made.error().full_text();
    auto surface = shell_->create_player_surface(**made, {10, 20, 640, 360});
    ASSERT_TRUE(surface.ok()) << surface.error().full_text();
    // Success with no value means that playback may go on without a surface; an error would mean
    // that no player can run.
    EXPECT_EQ(*surface, std::nullopt);
    // No surface was handed out, so the id 1 is unknown to the host. Both calls must do nothing,
    // and the window checked next must be the same object and still hidden.
    shell_->place_player_surface(1, {0, 0, 100, 100});
    shell_->destroy_player_surface(1);
    EXPECT_EQ(shell_->window("review"), *made);
    EXPECT_FALSE(*(*made)->is_visible());
  });
}

// Listens on the event stream while the size is changed once from the shell and the maximised
// state twice from the page, and expects one notice for each, in order.
TEST_F(PageHostTest, SizeAndMaximisedStateReachThePage) {
  asio::io_context io;
  asio::ip::tcp::socket stream(io);
  stream.connect({asio::ip::make_address("127.0.0.1"), url_.port});
  // Sent over a bare socket because the answer is a stream without an end, which can't be waited
  // for as one whole response.
  std::string get = "GET " + url_.prefix() + "events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(stream, asio::buffer(get));
  std::string text;
  // Changes may start only after this greeting; a notice sent before the stream was registered
  // would be missed. A line that begins with a colon is a comment in the event-stream format, so
  // the page doesn't see it as an event.
  asio::read_until(stream, asio::dynamic_buffer(text), ": connected\n\n");

  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.toggle_maximise", "{}").status, 200);
  // Resized while maximised: the new size is taken over and the state stays true, so the second
  // toggle goes back to 1000 by 700, not to 1200 by 760.
  on_host(*shell_, [&] { EXPECT_TRUE(shell_->window("main")->set_inner_size({1000, 700}).ok()); });
  EXPECT_EQ(post(url_.prefix() + "ipc/shell:window.toggle_maximise", "{}").status, 200);
  const std::string notices[] = {
      R"({"window":"main","width":1200,"height":760,"maximised":true})",
      R"({"window":"main","width":1000,"height":700,"maximised":true})",
      R"({"window":"main","width":1000,"height":700,"maximised":false})",
  };
  // Each search starts after the previous hit, so the notices must arrive in the listed order and
  // not merely all be present.
  std::size_t at = 0;
  for (const auto& notice : notices) {
    auto message = "event: shell:window.resized\ndata: " + notice + "\n\n";
    // Text already received counts too: if the notice came along with an earlier one, this returns
    // without waiting for more.
    asio::read_until(stream, asio::dynamic_buffer(text), message);
    auto found = text.find(message, at);
    ASSERT_NE(found, std::string::npos) << text;
    at = found + message.size();
  }
}

TEST_F(PageHostTest, EventsReachEveryStream) {
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> streams;
  for (int i = 0; i < 2; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect({asio::ip::make_address("127.0.0.1"), url_.port});
    std::string get = "GET " + url_.prefix() + "events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(*socket, asio::buffer(get));
    // Reading may run past the greeting, and this string is dropped at the end of the turn.
    // Nothing is lost, since the first event is sent after both streams are open.
    std::string head;
    asio::read_until(*socket, asio::dynamic_buffer(head), ": connected\n\n");
    EXPECT_NE(head.find("200 OK"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    streams.push_back(std::move(socket));
  }
  // An event is written as lines, so a newline in its name would begin a new field. It is refused,
  // as is data that isn't JSON, and neither may show up in the streams.
  EXPECT_FALSE(shell_->emit("bad\nname", "null").ok());
  EXPECT_FALSE(shell_->emit("first-close", "{not json").ok());
  ASSERT_TRUE(shell_->emit("first-close", "null").ok());
  // The newline between the two members is valid JSON, but a line of an event needs its own "data:
  // ". One payload therefore goes out as two data lines, which the receiver joins with a newline
  // again.
  ASSERT_TRUE(shell_->emit("server-changed", "{\"workspaces\":[\"w1\"],\n\"mine\":true}").ok());
  for (auto& socket : streams) {
    std::string text;
    // Waits for the end of the last event, so everything sent before it is in the text by then.
    asio::read_until(*socket, asio::dynamic_buffer(text), "\"mine\":true}\n\n");
    auto at = text.find("event: first-close\ndata: null\n\n");
    EXPECT_NE(at, std::string::npos) << text;
    // The search begins at the first event, so finding the second one also proves their order.
    EXPECT_NE(
        text.find(
            "event: server-changed\ndata: {\"workspaces\":[\"w1\"],\ndata: \"mine\":true}\n\n", at),
        std::string::npos)
        << text;
  }
}

TEST_F(PageHostTest, ThumbAndMediaRoutes) {
  // The fixture sets no handler for thumbnails, and a missing handler answers 404 like an unknown
  // id.
  EXPECT_EQ(get(url_.prefix() + "thumb/" + std::string(64, 'a')).status, 404);
  auto whole = get(url_.prefix() + "media/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  // Both ends of a range are included, so 3-5 is three bytes; the answer names them and the full
  // size of 10.
  auto part =
      get(url_.prefix() + "media/0123456789abcdef0123456789abcdef", {{"Range", "bytes=3-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "345");
  EXPECT_EQ(part.headers["content-range"], "bytes 3-5/10");
  EXPECT_EQ(get(url_.prefix() + "media/other").status, 404);
  // The right id without the secret in front is refused, so knowing a media id is not enough to
  // fetch the file.
  EXPECT_EQ(get("/media/0123456789abcdef0123456789abcdef").status, 404);
}

TEST_F(PageHostTest, ListensOnLoopbackOnly) {
  // Shows first that the host is up and answering; otherwise the refused connection below would
  // prove nothing.
  EXPECT_EQ(get(url_.prefix()).status, 200);
  // 127.0.0.2 is this machine too; a socket bound to any address would take it.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.2"), url_.port}, error);
  EXPECT_TRUE(error) << "connected through 127.0.0.2";
}

// A connection that hasn't asked for anything under the secret is ended within seconds, not
// kept for the idle time of the page's own; one that has stays open for its next request.
TEST_F(PageHostTest, ConnectionsWithoutTheSecretAreDroppedSoon) {
  namespace beast = boost::beast;
  asio::io_context io;
  // Connects and sends without waiting for an answer, so several connections can stand open at
  // once, each at a different stage of a request.
  auto open = [&](const std::string& bytes) {
    auto stream = std::make_unique<beast::tcp_stream>(io);
    stream->connect({asio::ip::make_address("127.0.0.1"), url_.port});
    if (!bytes.empty()) asio::write(*stream, asio::buffer(bytes));
    return stream;
  };
  const std::string keep = "Host: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  const std::string sent[] = {
      "",                                      // nothing at all
      "GET /" + url_.secret.substr(0, 4),      // a request begun and never finished
      "GET /index.html HTTP/1.1\r\n" + keep,  // whole, but not under the secret
  };
  std::vector<std::unique_ptr<beast::tcp_stream>> slow;
  for (const auto& bytes : sent) slow.push_back(open(bytes));
  // Opened after the others and served while they are still held, so their silence doesn't block
  // the page.
  auto page = open("GET " + url_.prefix() + " HTTP/1.1\r\n" + keep);
  // Shared by both reads on this connection, because the first may take in bytes that belong to
  // the next answer.
  beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> first;
  page->expires_after(std::chrono::seconds(30));
  boost::beast::http::read(*page, buffer, first);
  EXPECT_EQ(first.result_int(), 200u);

  for (std::size_t i = 0; i < slow.size(); ++i) {
    // Whatever answer came, the host then ends the connection; a deadline only ends a test
    // that has already gone wrong.
    slow[i]->expires_after(std::chrono::seconds(30));
    std::array<char, 4096> rest{};
    boost::system::error_code error;
    while (!error) slow[i]->read_some(asio::buffer(rest), error);
    EXPECT_NE(error, beast::error::timeout) << "connection " << i << " was kept";
  }

  // Reuses the connection that has sat idle while the others were being ended. A successful answer
  // shows that the host told the two kinds apart.
  asio::write(*page, asio::buffer("GET " + url_.prefix() + " HTTP/1.1\r\n" + keep));
  boost::beast::http::response<boost::beast::http::string_body> second;
  boost::beast::http::read(*page, buffer, second);
  EXPECT_EQ(second.result_int(), 200u);
}

// Keeps a command's reply back until the host has gone, then calls it. The reply object must by
// itself know that there is nobody left to answer.
TEST(PageHost, AReplyAfterTheEndIsDropped) {
  std::promise<std::string> line;
  std::promise<Reply> pending;
  PageHostOptions options;
  options.port = 0;
  options.announce = [&](const std::string& text) { line.set_value(text); };
  CommandSink sink = [&](const std::string&, const std::string&, const std::string&, Reply reply) {
    // Hands the reply to the test thread and returns without answering, which leaves the request
    // open.
    pending.set_value(std::move(reply));
  };
  core::WindowShell* shell = nullptr;
  std::thread host([&] {
    EXPECT_EQ(run_page_host(options, {}, {}, sink,
                            [&](core::WindowShell& s) -> base::Status {
                              shell = &s;
                              return {};
                            }),
              3);
  });
  test_http::PageUrl url;
  ASSERT_TRUE(test_http::parse_page_line(line.get_future().get(), url));
  // Needs a thread of its own, since the request blocks until the host answers or closes, and it
  // is the test thread that ends the host.
  std::thread client([&] {
    // An exception leaving a thread's function would end the whole test program, and a cut
    // connection is the expected outcome here.
    try {
      test_http::request("127.0.0.1", url.port, "POST", url.prefix() + "ipc/slow", "{}");
    } catch (const std::exception&) {
      // The connection ends with the host.
    }
  });
  // Waiting for the reply ensures that the request is in progress when the host is told to stop.
  auto reply = pending.get_future().get();
  shell->exit(3);
  // The host has to be entirely gone before the reply is used, or the call below would test an
  // ordinary late answer.
  host.join();
  client.join();
  reply(true, "null");  // the core finishing late must not touch the ended host
}

TEST(PageHost, PortFromTheEnvironment) {
  // Read because the default options passed below name no port; the tests that set port 0 don't
  // depend on the variable.
  test::EnvGuard port("MONTARO_PAGE_PORT", "not-a-port");
  ::testing::internal::CaptureStderr();
  int code = run_page_host({}, {}, {}, {}, {});
  auto err = ::testing::internal::GetCapturedStderr();
  // The host gives up before it serves anything and reports the value as it was written, so the
  // call returns on this thread without a shell to stop it.
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("MONTARO_PAGE_PORT is not a port number: not-a-port"), std::string::npos)
      << err;
}

// One question to a dialog of the page host's main window: the chosen path, "cancelled", or the
// error's message.
using Pick = std::function<base::Result<std::optional<std::string>>(core::WindowShell&)>;
// Runs a whole host on the calling thread. The question is asked in the setup callback, which then
// asks for the end, so the call returns with the outcome filled in and no second thread is needed.
std::string page_host_pick(PageHostOptions options, const Pick& pick) {
  options.port = 0;
  options.announce = [](const std::string&) {};
  std::string outcome;
  int code = run_page_host(options, {}, {}, {}, [&](core::WindowShell& shell) -> base::Status {
    auto chosen = pick(shell);
    // Three layers: a failed result gives its message, a result holding an empty optional means
    // that the user cancelled, and otherwise the inner string is the path.
    outcome = !chosen ? chosen.error().message() : *chosen ? **chosen : "cancelled";
    shell.exit(0);
    return {};
  });
  EXPECT_EQ(code, 0);
  return outcome;
}

// With scripted false the test leaves the option unset, so answer isn't used and outcome is the
// host's own refusal.
struct DialogCase {
  bool scripted;
  std::optional<std::string> answer;
  std::string outcome;
};

TEST(PageHost, TheSaveDialogGivesTheScriptedAnswer) {
  const DialogCase cases[] = {
      {true, "/home/ann/key.txt", "/home/ann/key.txt"},
      {true, std::nullopt, "cancelled"},
      {false, std::nullopt, "This window has no save dialog."},
  };
  for (const DialogCase& c : cases) {
    PageHostOptions options;
    std::vector<std::string> asked;
    if (c.scripted) {
      // May capture the loop's variables by reference, since page_host_pick returns only after the
      // host has ended.
      options.save_dialog = [&](const std::string& owner, const core::SaveDialog& dialog) {
        asked.push_back(owner + " " + dialog.default_name + " " + dialog.filter_name + " " +
                        dialog.filter_extension);
        return base::Result<std::optional<std::string>>(c.answer);
      };
    }
    EXPECT_EQ(page_host_pick(options,
                             [](core::WindowShell& shell) {
                               return shell.pick_save_file(shell.window("main").get(),
                                                           {"k.txt", "Text", "txt"});
                             }),
              c.outcome);
    // One entry shows that the question was asked once, with the window's label and the dialog's
    // fields passed on unchanged; without a script the list stays empty.
    EXPECT_EQ(asked, c.scripted ? std::vector<std::string>{"main k.txt Text txt"}
                                : std::vector<std::string>{});
  }
}

TEST(PageHost, TheFolderChooserGivesTheScriptedAnswer) {
  const DialogCase cases[] = {
      {true, "/home/ann/Footage", "/home/ann/Footage"},
      {true, std::nullopt, "cancelled"},
      {false, std::nullopt, "This window has no folder chooser."},
  };
  for (const DialogCase& c : cases) {
    PageHostOptions options;
    std::vector<std::string> asked;
    if (c.scripted) {
      options.folder_chooser = [&](const std::string& owner) {
        asked.push_back(owner);
        return base::Result<std::optional<std::string>>(c.answer);
      };
    }
    EXPECT_EQ(page_host_pick(options,
                             [](core::WindowShell& shell) {
                               return shell.pick_folder(shell.window("main").get());
                             }),
              c.outcome);
    // A folder question carries nothing but its owner, so the label is all there is to compare.
    EXPECT_EQ(asked, c.scripted ? std::vector<std::string>{"main"} : std::vector<std::string>{});
  }
}

TEST(PageHost, TheOpenDialogGivesTheScriptedAnswer) {
  const DialogCase cases[] = {
      {true, "/home/ann/Cut.drp", "/home/ann/Cut.drp"},
      {true, std::nullopt, "cancelled"},
      {false, std::nullopt, "This window has no open-file dialog."},
  };
  for (const DialogCase& c : cases) {
    PageHostOptions options;
    std::vector<std::string> asked;
    if (c.scripted) {
      // Unlike the save dialog this one proposes no file name, so just the owner and the filter
      // are recorded.
      options.open_dialog = [&](const std::string& owner, const core::OpenDialog& dialog) {
        asked.push_back(owner + " " + dialog.filter_name + " " + dialog.filter_extension);
        return base::Result<std::optional<std::string>>(c.answer);
      };
    }
    EXPECT_EQ(page_host_pick(options,
                             [](core::WindowShell& shell) {
                               return shell.pick_open_file(shell.window("main").get(),
                                                           {"DaVinci Resolve project", "drp"});
                             }),
              c.outcome);
    EXPECT_EQ(asked, c.scripted ? std::vector<std::string>{"main DaVinci Resolve project drp"}
                                : std::vector<std::string>{});
  }
}

// Without a desktop window nothing can be dragged out; the page shows the host's sentence.
TEST(PageHost, DraggingFilesOutAnswersThatItNeedsTheDesktopWindow) {
  PageHostOptions options;
  EXPECT_EQ(page_host_pick(options,
                           [](core::WindowShell& shell) -> base::Result<std::optional<std::string>> {
                             core::FileDrag drag;
                             drag.files = {"/home/ann/Footage/A001.mov"};
                             // On failure the macro returns the error from the lambda, so
                             // "dragged" could be the outcome only if the host had accepted the
                             // files.
                             MONTARO_TRY_VOID(shell.drag_files(shell.window("main").get(), drag));
                             return std::optional<std::string>("dragged");
                           }),
            "Dragging files out works in the desktop window.");
}

// Each question answered by the next line of the file as it stands when asked.
TEST(PageHost, FolderAnswersComeFromTheFileInOrder) {
  test::TempDir dir;
  auto file = dir / "answers";
  // Made before the file exists: it is opened at each question, not here, which is why the first
  // question fails and the later ones don't.
  auto chooser = folder_answers_from(file);
  auto ask = [&] {
    auto chosen = chooser("main");
    return !chosen ? "error: " + chosen.error().message() : *chosen ? **chosen : "cancelled";
  };
  // Tests for a beginning, because the rest of the message is the system's own reason and may
  // vary.
  EXPECT_EQ(ask().rfind("error: the folder answers can't be read: ", 0), 0u);
  // One line for each rule: a closing slash is dropped, an empty line means cancelled, a relative
  // path is an error, and "/srv/a/../b" is reduced to "/srv/b". The refused line is used up, while
  // the failed read before it used up none.
  test::write_file(file, "/home/ann/Footage/\n\nFootage\n/srv/a/../b\n");
  EXPECT_EQ(ask(), "/home/ann/Footage");
  EXPECT_EQ(ask(), "cancelled");
  EXPECT_EQ(ask(), "error: a folder answer is not an absolute path: Footage");
  EXPECT_EQ(ask(), "/srv/b");
  EXPECT_EQ(ask(), "error: no folder answer is left");
  // An answer added later is the next one.
  test::write_file(file, "/home/ann/Footage/\n\nFootage\n/srv/a/../b\n/\n");
  // Four lines were used, so the rewritten file goes on at its fifth. The root keeps its slash,
  // which for other folders is dropped.
  EXPECT_EQ(ask(), "/");
}

// Each question of the save dialog answered by the next line too; folders are refused.
TEST(PageHost, SaveAnswersComeFromTheFileInOrder) {
  test::TempDir dir;
  auto file = dir / "answers";
  auto dialog = save_answers_from(file);
  const core::SaveDialog asked{"Montaro recovery key.txt", "Text", "txt"};
  auto ask = [&] {
    auto chosen = dialog("main", asked);
    return !chosen ? "error: " + chosen.error().message() : *chosen ? **chosen : "cancelled";
  };
  EXPECT_EQ(ask().rfind("error: the save answers can't be read: ", 0), 0u);
  // The same reading as for folders, with one more rule: a path that ends in a slash names a
  // folder and is refused, where the folder chooser would accept it.
  test::write_file(file, "/home/ann/keys/../key.txt\n\nkey.txt\n/home/ann/\n");
  EXPECT_EQ(ask(), "/home/ann/key.txt");
  EXPECT_EQ(ask(), "cancelled");
  EXPECT_EQ(ask(), "error: a save answer is not an absolute path: key.txt");
  EXPECT_EQ(ask(), "error: a save answer is not a file: /home/ann/");
  EXPECT_EQ(ask(), "error: no save answer is left");
}

// The open-file dialog's answers the same way; a file of any kind is answered as chosen.
TEST(PageHost, FileAnswersComeFromTheFileInOrder) {
  test::TempDir dir;
  auto file = dir / "answers";
  auto dialog = file_answers_from(file);
  const core::OpenDialog asked{"DaVinci Resolve project", "drp"};
  auto ask = [&] {
    auto chosen = dialog("main", asked);
    return !chosen ? "error: " + chosen.error().message() : *chosen ? **chosen : "cancelled";
  };
  EXPECT_EQ(ask().rfind("error: the file answers can't be read: ", 0), 0u);
  // The third line ends in .txt although the dialog asks for "drp": the filter isn't applied to
  // scripted answers, so a test can offer the application a wrong kind of file.
  test::write_file(file, "/home/ann/Exports/../Cut.drp\n\n/home/ann/notes.txt\nCut.drp\n/home/ann/\n");
  EXPECT_EQ(ask(), "/home/ann/Cut.drp");
  EXPECT_EQ(ask(), "cancelled");
  EXPECT_EQ(ask(), "/home/ann/notes.txt");
  EXPECT_EQ(ask(), "error: a file answer is not an absolute path: Cut.drp");
  EXPECT_EQ(ask(), "error: a file answer is not a file: /home/ann/");
  EXPECT_EQ(ask(), "error: no file answer is left");
}

// The answers file is accepted only when the run is headless and has a development profile as
// well. An option given without both is reported, not silently dropped, so the caller can say why
// it had no effect.
TEST(PageHost, ScriptedAnswersOnlyInHeadlessDevelopmentRuns) {
  for (std::string_view option :
       {k_folder_answers_option, k_save_answers_option, k_file_answers_option, k_test_ca_option}) {
    const std::string name(option);
    const std::vector<std::string> with{"montaro_app", "--headless", name, "/t/a"};
    const std::string ignored = name + " is ignored without --headless and a development profile";
    struct Case {
      std::vector<std::string> args;
      bool headless;
      bool profile;
      std::optional<std::string> file;
      std::string refused;
    } cases[] = {
        {with, true, true, "/t/a", ""},
        {with, true, false, std::nullopt, ignored},
        {with, false, true, std::nullopt, ignored},
        {{"montaro_app", "--headless"}, true, true, std::nullopt, ""},
        {{"montaro_app", "--headless", name}, true, true, std::nullopt, name + " needs a file"},
    };
    for (const Case& c : cases) {
      std::string refused;
      // An option that is absent gives no file and no complaint, whereas one at the end of the
      // line without a path gives no file and says that it needs one.
      auto file = test_answers_file(c.args, option, c.headless, c.profile, &refused);
      EXPECT_EQ(file ? std::optional<std::string>(file->string()) : std::nullopt, c.file) << name;
      EXPECT_EQ(refused, c.refused);
    }
  }
  // One option never answers for the other.
  const std::vector<std::string> folder_only{"montaro_app", "--headless", "--test-folder-answers",
                                             "/t/a"};
  // Called without a place for the complaint, which is optional.
  EXPECT_EQ(test_answers_file(folder_only, k_save_answers_option, true, true), std::nullopt);
}

TEST(PageHost, SetupFailureEndsTheRun) {
  ::testing::internal::CaptureStderr();
  PageHostOptions options;
  options.port = 0;
  int code = run_page_host(options, {}, {}, {}, [](core::WindowShell&) -> base::Status {
    return base::fail("no icon");
  });
  auto err = ::testing::internal::GetCapturedStderr();
  // A failed setup has its own exit code, distinct from the 1 given for a bad port, and ends the
  // run without any call to exit().
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: no icon"), std::string::npos) << err;
}

}  // namespace
}  // namespace montaro::shell
