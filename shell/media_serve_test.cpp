// The page host's media route over real HTTP: files registered in the process's media registry,
// the route's refusals, the range rules, streaming a file far larger than memory, and a file
// that becomes shorter while it is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/media/media_registry.hpp"
#include "shell/detail/test_http.hpp"
#include "shell/shell.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;

// What came back on one connection. If several replies arrive, head is the first one's and
// everything after it, later heads included, lands in body.
struct RawReply {
  std::string head;  // the status line and headers, without the blank line
  // Capped so that a test can receive gigabytes without holding them; body_bytes still counts all
  // that arrived.
  std::string body;  // kept up to `keep` bytes
  std::uint64_t body_bytes = 0;
};

// One request written as given on a new connection; the reply is read until the server closes.
// `after_head` runs once the head is in, before the body is read on.
RawReply raw_request(std::uint16_t port, const std::string& text, std::size_t keep = 1 << 20,
                     const std::function<void()>& after_head = {}) {
  RawReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection returns an empty reply, whose status line then matches no expected one.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return reply;
  }
  for (std::size_t sent = 0; sent < text.size();) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection the
    // server has already closed into an error instead of a signal that would end the test process,
    // and the reply is still read afterwards.
    auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::vector<char> buffer(64 * 1024);
  std::string start;
  bool in_body = false;
  while (true) {
    auto n = recv(fd, buffer.data(), buffer.size(), 0);
    // Zero means the server closed the connection and a negative value means an error; both end
    // the reply. A request must therefore ask for the connection to be closed, or this waits on.
    if (n <= 0) break;
    std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    if (!in_body) {
      start.append(got);
      // Searched in everything received so far, because the blank line may be split between two
      // reads.
      auto end = start.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      reply.head = start.substr(0, end);
      // Skips the four bytes of the blank line. What followed the head in the same read is already
      // body and is counted below; start no longer changes, so the view stays valid.
      got = std::string_view(start).substr(end + 4);
      if (after_head) after_head();
    }
    reply.body_bytes += got.size();
    if (reply.body.size() < keep) reply.body.append(got.substr(0, keep - reply.body.size()));
  }
  close(fd);
  return reply;
}

// A head of a single line has no line break, and find's npos then makes substr return all of it.
std::string status_of(const RawReply& reply) {
  return reply.head.substr(0, reply.head.find("\r\n"));
}

// The peak resident size of this process, in KiB, from /proc/self/status.
std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The six characters of the label are cut off; stoull skips the blanks that follow and stops
    // at the unit after the number.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Lets the peak start again from the current size (Linux 4.0 and later).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a real page host on its own thread for each test and talks to it over loopback. The host
// shares this process, so a file registered by a test is visible to the host's media handler, and
// memory measurements cover both sides.
class MediaServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared because the announce callback has to be copyable and a promise is not.
    auto line_promise = std::make_shared<std::promise<std::string>>();
    auto line_future = line_promise->get_future();
    // A local that the host's thread uses by reference; SetUp waits on its future before the local
    // goes away.
    std::promise<core::WindowShell*> shell_promise;
    auto shell_future = shell_promise.get_future();
    PageHostOptions options;
    // Port 0 lets the system pick a free one; the real port is read from the announced line.
    options.port = 0;
    // A second set_value on the same promise would throw, so only the first announced line is
    // passed on.
    options.announce = [line_promise, said = false](const std::string& line) mutable {
      if (!said) line_promise->set_value(line);
      said = true;
    };
    SchemeHandlers schemes;
    schemes.media = [](std::string_view id) { return media::media_path_for(id); };
    // Called by the host, not by the test; the value is kept to be compared with the announced
    // address.
    schemes.media_base = [this](const std::string& base) { base_ = base; };
    // The options and handlers are copied into the thread, as SetUp's own go out of scope while
    // the host still runs.
    thread_ = std::thread([=, this, &shell_promise]() mutable {
      exit_code_ = run_page_host(options, {}, schemes, {},
                                 [&shell_promise](core::WindowShell& shell) -> base::Status {
                                   shell_promise.set_value(&shell);
                                   return {};
                                 });
    });
    shell_ = shell_future.get();
    auto line = line_future.get();
    // The URL supplies the port and prefix for every request. If this fails, the test body is
    // skipped but TearDown still runs, with shell_ already set to stop the host.
    ASSERT_TRUE(test_http::parse_page_line(line, url_)) << line;
  }

  void TearDown() override {
    if (shell_) shell_->exit(0);
    // The exit above has to come first, since it is what lets run_page_host return. Destroying a
    // thread that was not joined would end the whole process.
    thread_.join();
  }

  // The exact Host value that the route accepts; localhost with the same port is refused.
  std::string host() const { return "127.0.0.1:" + std::to_string(url_.port); }

  // A GET of a registered file's route with extra header lines, on a connection that closes.
  RawReply get_raw(const std::string& target, const std::string& headers = {},
                   const std::string& method = "GET", std::size_t keep = 1 << 20,
                   const std::function<void()>& after_head = {}) {
    // The text in headers must end each of its lines with a line break, because the blank line
    // that closes the head follows directly.
    return raw_request(url_.port,
                       method + " " + target + " HTTP/1.1\r\nHost: " + host() +
                           "\r\nConnection: close\r\n" + headers + "\r\n",
                       keep, after_head);
  }

  // The id goes in as given, without escaping, so tests can also use it to build malformed
  // targets.
  std::string media_target(const std::string& id) { return url_.prefix() + "media/" + id; }

  test::TempDir dir_;
  std::thread thread_;
  core::WindowShell* shell_ = nullptr;
  test_http::PageUrl url_;
  std::string base_;
  int exit_code_ = -1;
};

TEST_F(MediaServeTest, TellsTheAbsoluteBaseOfItsMediaUrls) {
  EXPECT_EQ(base_, "http://" + host() + url_.prefix() + "media/");
}

// Requests that differ from a valid one in a single respect must be refused. They are written out
// in full because get_raw would set the correct Host.
TEST_F(MediaServeTest, RefusesWhatIsNotARegisteredIdFromThePage) {
  test::write_file(dir_ / "clip.mp4", "0123456789");
  auto id = media::register_media_url(dir_ / "clip.mp4");
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Refusal {
    std::string what;
    std::string request;
    std::string status;
  };
  // Content-Length: 0 makes the requests complete for methods that may carry a body, so the server
  // has nothing more to wait for.
  auto line = [&](const std::string& method, const std::string& target,
                  const std::string& host_header) {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host_header +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  };
  // Holds a percent sign, two hex digits and the closing zero. For an id starting with "a" it
  // becomes "%61", which names the same character once decoded, yet the route must not accept it.
  char escaped_first[4];
  std::snprintf(escaped_first, sizeof escaped_first, "%%%02x", static_cast<unsigned>(id[0]));
  // A complete route with zeros in the place of the page's secret.
  const std::string wrong_secret = "/" + std::string(32, '0') + "/media/" + id;
  // Only the wrong methods answer 405; a wrong host, secret or id all answer the same 404.
  const Refusal cases[] = {
      {"wrong host", line("GET", media_target(id), "localhost:" + std::to_string(url_.port)),
       "HTTP/1.1 404 Not Found"},
      {"rebound name", line("GET", media_target(id), "evil.example:" + std::to_string(url_.port)),
       "HTTP/1.1 404 Not Found"},
      {"other port", line("GET", media_target(id), "127.0.0.1:1"), "HTTP/1.1 404 Not Found"},
      {"no secret", line("GET", "/media/" + id, host()), "HTTP/1.1 404 Not Found"},
      {"wrong secret", line("GET", wrong_secret, host()), "HTTP/1.1 404 Not Found"},
      {"POST", line("POST", media_target(id), host()), "HTTP/1.1 405 Method Not Allowed"},
      {"PUT", line("PUT", media_target(id), host()), "HTTP/1.1 405 Method Not Allowed"},
      {"DELETE", line("DELETE", media_target(id), host()), "HTTP/1.1 405 Method Not Allowed"},
      {"unknown id", line("GET", media_target(std::string(32, 'a')), host()),
       "HTTP/1.1 404 Not Found"},
      {"upper case", line("GET", media_target(upper), host()), "HTTP/1.1 404 Not Found"},
      {"after the id", line("GET", media_target(id + "/x"), host()), "HTTP/1.1 404 Not Found"},
      {"dot dot", line("GET", media_target("../" + id), host()), "HTTP/1.1 404 Not Found"},
      {"escaped dots", line("GET", media_target("%2e%2e/clip.mp4"), host()),
       "HTTP/1.1 404 Not Found"},
      {"escaped id", line("GET", media_target(escaped_first + id.substr(1)), host()),
       "HTTP/1.1 404 Not Found"},
      {"long id", line("GET", media_target(std::string(4000, 'f')), host()),
       "HTTP/1.1 404 Not Found"},
      {"path", line("GET", media_target((dir_ / "clip.mp4").string()), host()),
       "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto reply = raw_request(url_.port, c.request);
    EXPECT_EQ(status_of(reply), c.status) << c.what;
    // A refusal must carry no cross-origin header and no byte of the file, whatever its status.
    EXPECT_EQ(reply.head.find("Access-Control"), std::string::npos) << c.what;
    EXPECT_EQ(reply.body.find("0123456789"), std::string::npos) << c.what;
  }
  // Extra slashes before the id and a query after it don't matter.
  EXPECT_EQ(status_of(get_raw(url_.prefix() + "media//" + id + "?t=3")), "HTTP/1.1 200 OK");
}

TEST_F(MediaServeTest, AnIdPushedOutOrAFileRemovedAnswers404) {
  test::write_file(dir_ / "first.wav", "first");
  auto first = media::register_media_url(dir_ / "first.wav");
  EXPECT_EQ(status_of(get_raw(media_target(first))), "HTTP/1.1 200 OK");
  // Registering as many files as the registry holds pushes the first one out. None of these files
  // is created, as only their ids matter here.
  for (std::size_t i = 0; i < media::k_media_registry_size; ++i) {
    (void)media::register_media_url(dir_ / ("pushing-" + std::to_string(i) + ".wav"));
  }
  EXPECT_EQ(status_of(get_raw(media_target(first))), "HTTP/1.1 404 Not Found");

  test::write_file(dir_ / "gone.wav", "gone");
  auto gone = media::register_media_url(dir_ / "gone.wav");
  // The id is still registered at this point, so the 404 comes from failing to open the file.
  fs::remove(dir_ / "gone.wav");
  EXPECT_EQ(status_of(get_raw(media_target(gone))), "HTTP/1.1 404 Not Found");
  // Not a regular file: a pipe would hold a reading thread for ever.
  fs::create_directory(dir_ / "folder.mp4");
  EXPECT_EQ(status_of(get_raw(media_target(media::register_media_url(dir_ / "folder.mp4")))),
            "HTTP/1.1 404 Not Found");
  // Nothing ever writes to this pipe. The reply can come only because the file is opened without
  // blocking and then refused for not being a regular file.
  ASSERT_EQ(mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
  EXPECT_EQ(status_of(get_raw(media_target(media::register_media_url(dir_ / "pipe.mp4")))),
            "HTTP/1.1 404 Not Found");
}

// Whole heads are compared as text, so the order of the headers and the absence of others are
// checked along with their values.
TEST_F(MediaServeTest, AnswersTheRangeRulesWithHeadersInOrder) {
  std::string bytes;
  // Visible characters from "!" to "z", starting over after 90, so a slice taken from the wrong
  // place is noticed.
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('!' + i % 90);
  // The capital extension also checks that the content type ignores case.
  test::write_file(dir_ / "Clip.MP4", bytes);
  auto id = media::register_media_url(dir_ / "Clip.MP4");
  test::write_file(dir_ / "empty.webm", "");
  auto empty = media::register_media_url(dir_ / "empty.webm");
  // Builds the expected head of a served file. The range argument is either empty or a complete
  // header line with its line break, and the result ends without one because RawReply leaves out
  // the blank line.
  auto ok = [](std::string_view status, std::string range, std::uint64_t first,
               std::uint64_t last) {
    std::string head = std::string(status) +
                       "\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n" + range +
                       "Content-Length: " + std::to_string(last - first + 1) +
                       "\r\nCache-Control: no-store\r\nConnection: close";
    return head;
  };
  // For example, 70 and 99 give "bytes 70-99/100" and a length of 30.
  auto part = [&](std::uint64_t first, std::uint64_t last) {
    return ok(
        "HTTP/1.1 206 Partial Content",
        "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/100\r\n",
        first, last);
  };
  const std::string unsatisfiable =
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */100\r\nContent-Length: "
      "0\r\nConnection: close";
  // The bounds pick the expected slice of the file; they stay zero and unused where the head is a
  // 416.
  struct RangeCase {
    std::string headers;
    std::string head;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  // Header names match in any case but the unit does not, and two Range lines are refused just as
  // a list of ranges is.
  const RangeCase cases[] = {
      {"", ok("HTTP/1.1 200 OK", "", 0, 99), 0, 99},
      {"Range: bytes=0-\r\n", part(0, 99), 0, 99},
      {"range: bytes=+5-9\r\n", part(5, 9), 5, 9},
      {"Range: bytes=-30\r\n", part(70, 99), 70, 99},
      {"Range: bytes=-500\r\n", part(0, 99), 0, 99},
      {"Range: bytes=90-\r\n", part(90, 99), 90, 99},
      {"Range: bytes=50-10\r\n", unsatisfiable},
      {"Range: bytes=100-\r\n", unsatisfiable},
      {"Range: bytes=-0\r\n", unsatisfiable},
      {"Range: bytes=0-10,20-30\r\n", unsatisfiable},
      {"Range: Bytes=0-9\r\n", unsatisfiable},
      {"Range: bytes= 0-9\r\n", unsatisfiable},
      {"Range: items=0-9\r\n", unsatisfiable},
      {"Range: bytes=99999999999999999999-\r\n", unsatisfiable},
      {"Range: bytes=0-1\r\nRange: bytes=5-6\r\n", unsatisfiable},
      // A value with a byte outside visible ASCII counts as no header.
      {"Range: bytes=0-9\xc3\xa9\r\n", ok("HTTP/1.1 200 OK", "", 0, 99), 0, 99},
  };
  for (const auto& c : cases) {
    auto reply = get_raw(media_target(id), c.headers);
    EXPECT_EQ(reply.head, c.head) << c.headers;
    if (c.head.find(" 416 ") != std::string::npos) {
      EXPECT_EQ(reply.body_bytes, 0u) << c.headers;
    } else {
      EXPECT_EQ(reply.body, bytes.substr(c.first, c.last - c.first + 1)) << c.headers;
    }
  }
  // No Range is sent here: an empty file has no byte to serve, so even a plain GET is
  // unsatisfiable.
  EXPECT_EQ(get_raw(media_target(empty)).head,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: "
            "0\r\nConnection: close");
  // HEAD: the same head, no body.
  auto head = get_raw(media_target(id), "Range: bytes=-30\r\n", "HEAD");
  // Content-Length still says 30 although no body follows, as HEAD reports what a GET would send.
  EXPECT_EQ(head.head, part(70, 99));
  EXPECT_EQ(head.body_bytes, 0u);
}

// Checks the framing of replies: each must end exactly where its length says, or the next one on
// the connection would be misread.
TEST_F(MediaServeTest, OneConnectionCarriesSeveralMediaRequests) {
  test::write_file(dir_ / "a.mp3", "abcdefghij");
  auto id = media::register_media_url(dir_ / "a.mp3");
  auto request = [&](const std::string& range) {
    return "GET " + media_target(id) + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: " + range +
           "\r\n\r\n";
  };
  // All three requests are written in one go. Only the last asks to close, which is what ends the
  // reading in raw_request.
  auto reply = raw_request(url_.port, request("bytes=0-1") + request("bytes=-0") + "GET " +
                                          media_target(id) + " HTTP/1.1\r\nHost: " + host() +
                                          "\r\nConnection: close\r\n\r\n");
  // The first head, then the rest of the stream as it came: "ab", a 416, the whole file.
  EXPECT_NE(reply.head.find("Content-Range: bytes 0-1/10"), std::string::npos) << reply.head;
  // The first reply's two bytes come directly after its head; the later replies follow in the same
  // text.
  EXPECT_EQ(reply.body.substr(0, 2), "ab");
  EXPECT_NE(reply.body.find("416 Range Not Satisfiable\r\nContent-Range: bytes */10"),
            std::string::npos);
  // The last 14 characters are the 4 of the blank line and the 10 bytes of the file, so nothing
  // trails the whole reply.
  EXPECT_EQ(reply.body.substr(reply.body.size() - 14), "\r\n\r\nabcdefghij");
}

// Serves 8 GiB and then the upper half again, and watches the peak memory of the process, which
// holds both the host and the client.
TEST_F(MediaServeTest, StreamsAnEightGibFileInBoundedMemory) {
  constexpr std::uint64_t k_size = 8ull << 30;
  // A sparse file has its full length without taking that much disk space.
  test::make_sparse_file(dir_ / "long.mkv", k_size);
  auto id = media::register_media_url(dir_ / "long.mkv");
  // Without this, a higher peak left by an earlier test would hide what the serving adds.
  reset_peak_rss();
  auto before = peak_rss_kib();
  // Keeping 0 bytes means the client only counts the body, so its own copy does not spoil the
  // measurement.
  auto whole = get_raw(media_target(id), "", "GET", 0);
  EXPECT_EQ(status_of(whole), "HTTP/1.1 200 OK");
  EXPECT_NE(whole.head.find("Content-Length: 8589934592\r\n"), std::string::npos);
  EXPECT_EQ(whole.body_bytes, k_size);
  // The range starts at 2 to the power of 32, so an offset cut to 32 bits would start again at 0.
  auto tail = get_raw(media_target(id), "Range: bytes=4294967296-\r\n", "GET", 0);
  EXPECT_NE(tail.head.find("Content-Range: bytes 4294967296-8589934591/8589934592\r\n"),
            std::string::npos);
  EXPECT_EQ(tail.body_bytes, k_size / 2);
  // The kernel's counts are approximate, so the peak may read a little below the start.
  auto after = peak_rss_kib();
  // The counts are unsigned, so a peak slightly below the start would otherwise turn into a huge
  // growth.
  auto growth = after > before ? after - before : 0;
  std::cout << "peak RSS growth serving 12 GiB: " << growth << " KiB\n";
  // The pieces in flight and the threads' stacks; a whole file would be 8 GiB.
  EXPECT_LT(growth, 16u * 1024);
}

TEST_F(MediaServeTest, AFileThatShrinksWhileSentEndsTheReplyWithoutPadding) {
  constexpr std::size_t k_size = 64 << 20;
  std::string bytes(k_size, '\0');
  // Never a zero byte, so padding with zeros would differ from the expected text, as would a piece
  // sent from the wrong offset.
  for (std::size_t i = 0; i < k_size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  test::write_file(dir_ / "shrinks.mp4", bytes);
  auto id = media::register_media_url(dir_ / "shrinks.mp4");
  // The head is in before most of the body was read: the socket's buffers hold a few MiB.
  auto reply = get_raw(media_target(id), "", "GET", k_size,
                       [&] { fs::resize_file(dir_ / "shrinks.mp4", 1 << 20); });
  // The head was sent before the file shrank, so it still promises the full 64 MiB.
  EXPECT_NE(reply.head.find("Content-Length: 67108864\r\n"), std::string::npos);
  // The connection has to end early, since the promised length can no longer be reached.
  EXPECT_LT(reply.body_bytes, k_size);
  // What did arrive must be an unbroken beginning of the original. All of it was kept, as the
  // limit passed above is the full size.
  EXPECT_EQ(reply.body, bytes.substr(0, reply.body.size()));
}

}  // namespace
}  // namespace montaro::shell
