// The loopback page host under a flood of connections that never show the secret, in a child
// whose descriptors run out: the page's own requests are still answered, the flood is shed
// rather than held, and the host does not spin while it waits for room.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "shell/detail/test_http.hpp"
#include "shell/testing/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

// User and system time the process has used, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A command over a new connection; the whole answer, or what came before the receive deadline.
std::string ask(std::uint16_t port, const std::string& secret) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  timeval deadline{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  std::string request = "POST /" + secret +
                        "/ipc/app_info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                        "application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

// Whether the host has ended the connection (a close, or a reset for unread bytes).
bool ended_by_host(int fd) {
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(PageHostUnderAFlood, AnswersThePageAndShedsWhatNeverShowsTheSecret) {
  const struct {
    rlim_t descriptors;
    int slow;
  } cases[] = {
      {64, 150},    // the process runs out of descriptors first
      {4096, 400},  // the host's own caps come first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    testing::ChildProgram host(
        {{(test::build_dir() / "shell" / "montaro_shell_test_host").string(), "--headless"},
         std::nullopt,
         c.descriptors});
    test_http::PageUrl url;
    auto line = host.read_line();
    ASSERT_TRUE(test_http::parse_page_line(line, url)) << line;

    const double cpu_before = cpu_seconds(host.pid());
    const auto wall_before = std::chrono::steady_clock::now();
    std::vector<int> slow;
    for (int i = 0; i < c.slow; ++i) {
      int fd = connect_to(url.port);
      ASSERT_GE(fd, 0) << i;
      (void)send(fd, "GET /", 5, MSG_NOSIGNAL);  // a request begun and never finished
      slow.push_back(fd);
    }
    auto answer = ask(url.port, url.secret);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                      wall_before).count();
    const double cpu = cpu_seconds(host.pid()) - cpu_before;

    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"({"version":"0.4.8"})"), std::string::npos);
    // Accepting rests while nothing can be accepted: the host sleeps most of the while.
    EXPECT_LT(cpu, 0.5 * wall + 0.2) << "cpu " << cpu << " s in " << wall << " s";
    // Each closed before the answer was sent; at most what the descriptors or caps hold is open.
    int open = 0;
    for (int fd : slow) open += ended_by_host(fd) ? 0 : 1;
    EXPECT_LE(open, 64);
    for (int fd : slow) close(fd);
  }
}

}  // namespace
}  // namespace montaro::shell
