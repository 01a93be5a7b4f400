/*
 * Starts the program as a child process and learns from a line on its stdout where its page host
 * listens; all later requests are built from that origin, port and prefix. Commands and plain GETs
 * go through the HTTP client, while events come over a socket of their own into one buffer that
 * `saw` and `take_events` both consume. `open_events` therefore has to run before either of them.
 */
#include "tests/support/running_app.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

#include "tests/support/test_support.hpp"

namespace montaro::test {

namespace fs = std::filesystem;

std::optional<fs::path> app_program() {
  // The first path that exists wins, so a program in the build folder itself hides one in its
  // shell subfolder.
  for (fs::path candidate : {build_dir() / "montaro_app", build_dir() / "shell" / "montaro_app"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

RunningApp::RunningApp(const fs::path& program, const fs::path& home,
                       std::optional<std::string> profile, std::vector<std::string> extra)
    : http_(server::build_http_client()) {
  std::vector<std::pair<std::string, std::optional<std::string>>> env{
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"MONTARO_PROFILE", std::move(profile)}};
  std::vector<std::string> arguments{"--headless"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto child = platform::start_process({.program = program.string(),
                                        .arguments = std::move(arguments),
                                        .environment = std::move(env),
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe});
  if (!child) throw std::runtime_error(child.error().full_text());
  child_.emplace(std::move(*child));
  std::string line;
  // Blocks until the page line comes and drops other output before it. A read that brings nothing,
  // as at the end of the output, throws instead of looping for ever.
  while (line.rfind("Montaro page: ", 0) != 0) {
    line.clear();
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("the program ended before its page line");
  }
  std::smatch match;
  // A line ending in ":4321/ab12/" gives port 4321 and prefix "/ab12/". The prefix keeps both
  // slashes, so paths are appended to it as they are.
  if (!std::regex_match(line, match,
                        std::regex(R"(Montaro page: (http://127\.0\.0\.1:(\d+))(/[0-9a-f]+/))"))) {
    throw std::runtime_error("unexpected page line: " + line);
  }
  origin_ = match[1];
  port_ = static_cast<std::uint16_t>(std::stoi(match[2]));
  prefix_ = match[3];
}

RunningApp::~RunningApp() {
  if (events_fd_ >= 0) ::close(events_fd_);
}

Reply RunningApp::ipc(const std::string& command, const std::string& args,
                      std::chrono::seconds limit) {
  server::HttpRequest request;
  request.method = server::Method::post;
  request.url = origin_ + prefix_ + "ipc/" + command;
  request.json_body = args;
  request.time_limit = limit;
  auto reply = server::http_exchange(*http_, request);
  // Status 0 marks an exchange that failed, with the error's text in place of the body.
  if (!reply) return {0, reply.error().full_text()};
  return {reply->status, reply->body};
}

Reply RunningApp::get(const std::string& path) {
  server::HttpRequest request;
  request.method = server::Method::get;
  request.url = origin_ + prefix_ + path;
  auto reply = server::http_exchange(*http_, request);
  if (!reply) return {0, reply.error().full_text()};
  return {reply->status, reply->body};
}

void RunningApp::open_events() {
  events_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(events_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = "GET " + prefix_ + "events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(events_fd_, request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  // The response isn't parsed as HTTP: its headers land in the event buffer, and this wait drops
  // them along with the greeting.
  ASSERT_TRUE(saw(": connected"));
}

// Searches all that has piled up, so a text split over two reads is still found. A hit drops
// everything up to its end: with "a b c" buffered, `saw("b")` leaves " c", and `saw("a")` then
// waits for a new one. Ask for events in the order they arrive.
bool RunningApp::saw(const std::string& text) {
  return wait_for([&] {
    pollfd p{events_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = ::read(events_fd_, buffer, sizeof buffer);
      if (n > 0) events_.append(buffer, static_cast<std::size_t>(n));
    }
    auto at = events_.find(text);
    if (at == std::string::npos) return false;
    events_.erase(0, at + text.size());
    return true;
  });
}

std::string RunningApp::take_events() {
  for (pollfd p{events_fd_, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
    char buffer[65536];
    ssize_t n = ::read(events_fd_, buffer, sizeof buffer);
    // A closed stream stays readable and gives 0 bytes, so without this break the loop would never
    // end.
    if (n <= 0) break;
    events_.append(buffer, static_cast<std::size_t>(n));
  }
  std::string out;
  // The swap empties the buffer, so the next call gives only newer events; text that `saw` read
  // but did not match is handed out here.
  out.swap(events_);
  return out;
}

bool RunningApp::ends(std::chrono::milliseconds within) {
  return wait_for(
      [&] {
        // The outer value is missing when the wait itself fails, the inner one while the program
        // still runs; both count as not ended yet.
        auto status = child_->wait_for(std::chrono::milliseconds(100));
        return status && status->has_value();
      },
      within);
}

std::optional<platform::ExitStatus> RunningApp::exit_status() {
  auto status = child_->wait_for(std::chrono::milliseconds(0));
  if (!status || !status->has_value()) return std::nullopt;
  return **status;
}

}  // namespace montaro::test
