// The real program's loopback page in headless Chromium.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "shell/test_http.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

namespace fs = std::filesystem;

const fs::path k_chromium = "/usr/bin/chromium";

// montaro_app --headless as a child, its standard output on a pipe; killed at the end.
class AppProcess {
 public:
  explicit AppProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~AppProcess() {
    stop();
    if (out_) fclose(out_);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  std::string read_line() {
    std::array<char, 512> buffer{};
    if (!fgets(buffer.data(), buffer.size(), out_)) return {};
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Everything written after the lines read so far, once the program has ended.
  std::string rest_after_stop() {
    stop();
    std::string rest;
    std::array<char, 512> buffer{};
    while (auto n = fread(buffer.data(), 1, buffer.size(), out_)) rest.append(buffer.data(), n);
    return rest;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::string chromium_dom(const std::string& url) {
  std::string command = k_chromium.string() +
                        " --headless --no-sandbox --disable-gpu --disable-background-networking"
                        " --disable-component-update --no-first-run --virtual-time-budget=10000"
                        " --dump-dom '" + url + "' 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (auto n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

std::uint16_t free_port() {
  // Port 0 on a throwaway host gives a free one; the program binds it a moment later.
  std::uint16_t port = 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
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
  test::EnvGuard port_env("MONTARO_PAGE_PORT", std::to_string(port));
  AppProcess app({(test::build_dir() / "montaro_app").string(), "--headless"});
  auto line = app.read_line();
  test_http::PageUrl url;
  ASSERT_TRUE(test_http::parse_page_line(line, url)) << line;
  EXPECT_EQ(url.port, port);

  auto page = "http://127.0.0.1:" + std::to_string(url.port) + url.prefix();
  auto dom = chromium_dom(page);
  EXPECT_NE(dom.find(R"(<h1>Montaro</h1><p id="version" data-state="ready">Version 0.4.8</p>)"),
            std::string::npos)
      << dom;

  auto review = chromium_dom(page + "#review");
  EXPECT_NE(review.find("Version 0.4.8"), std::string::npos) << review;

  auto without_secret = chromium_dom("http://127.0.0.1:" + std::to_string(url.port) + "/");
  EXPECT_EQ(without_secret.find("Montaro"), std::string::npos) << without_secret;
  EXPECT_EQ(test_http::request("127.0.0.1", url.port, "GET", "/").status, 404);
  EXPECT_EQ(test_http::request("127.0.0.1", url.port, "POST", "/ipc/app_info", "{}").status, 404);

  auto unknown = test_http::request("127.0.0.1", url.port, "POST", url.prefix() + "ipc/list_things", "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "\"Command list_things not found\"");

  // Exactly one line on standard output.
  EXPECT_EQ(app.rest_after_stop(), "");
}

}  // namespace
}  // namespace montaro::shell
