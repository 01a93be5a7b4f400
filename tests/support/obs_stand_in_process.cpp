#include "tests/support/obs_stand_in_process.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/process.hpp"

namespace montaro::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Defined here so that the header needs only a forward declaration and doesn't pull in the
// platform's process header.
struct ObsStandInProcess::Child {
  explicit Child(platform::ChildProcess started) : process(std::move(started)) {}
  platform::ChildProcess process;
};

// Tries the `tests` subfolder first, then the build folder itself, so either one can be handed in.
std::optional<fs::path> obs_stand_in_program(const fs::path& build) {
  for (fs::path candidate : {build / "tests" / "obs_stand_in", build / "obs_stand_in"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

ObsStandInProcess::ObsStandInProcess(const fs::path& program, std::string password,
                                     std::uint16_t port) {
  // A write to a program that has just ended must fail as an error here, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments{"--port", std::to_string(port)};
  // The option is left out altogether for an empty password, which makes the program start without
  // a challenge.
  if (!password.empty()) {
    arguments.push_back("--password");
    arguments.push_back(std::move(password));
  }
  auto started = platform::start_process({.program = program.string(),
                                          .arguments = std::move(arguments),
                                          .input = platform::Stdio::pipe,
                                          .output = platform::Stdio::pipe});
  if (!started) throw std::runtime_error(started.error().full_text());
  child_ = std::make_unique<Child>(std::move(*started));
  json first = json::parse(read_line(std::chrono::seconds(10)), nullptr, false);
  // Unparsable text yields a discarded value, which is not an object, so it fails here along with
  // JSON that lacks the port. The text of the error shows what came instead.
  if (!first.is_object() || !first.contains("port") || !first["port"].is_number_unsigned()) {
    throw std::runtime_error("the OBS stand-in said no port: " + first.dump());
  }
  port_ = first["port"].get<std::uint16_t>();
}

ObsStandInProcess::~ObsStandInProcess() {
  if (child_) close();
}

std::string ObsStandInProcess::url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

// Gives the next line without its newline. One read may bring half a line or several, so the
// buffer is searched before waiting for more.
std::string ObsStandInProcess::read_line(std::chrono::milliseconds guard) {
  const int fd = child_->process.stdout_pipe().get();
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{fd, POLLIN, 0};
    // The guard applies to each wait, not to the whole line, and starts afresh after every piece
    // that arrives.
    const int n = ::poll(&ready, 1, static_cast<int>(guard.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw std::runtime_error("the OBS stand-in gave no answer");
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the program closed its output. A partial line left in the buffer is
    // not returned.
    if (got <= 0) throw std::runtime_error("the OBS stand-in ended");
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

json ObsStandInProcess::command(const std::string& line, std::chrono::milliseconds guard) {
  // After close() the pipe handle is empty, so a late command fails with a clear message instead
  // of writing to a bad descriptor.
  if (!child_->process.stdin_pipe()) throw std::runtime_error("the OBS stand-in was closed");
  const std::string text = line + "\n";
  std::size_t sent = 0;
  // A pipe may take only part of the text, so writing goes on from where it stopped.
  while (sent < text.size()) {
    const ssize_t n =
        ::write(child_->process.stdin_pipe().get(), text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the OBS stand-in ended");
    sent += static_cast<std::size_t>(n);
  }
  json answer = json::parse(read_line(guard), nullptr, false);
  if (answer.is_discarded()) throw std::runtime_error("the OBS stand-in answered no JSON");
  return answer;
}

std::optional<int> ObsStandInProcess::close(std::chrono::milliseconds guard) {
  // Assigning an empty handle closes the pipe, and the program sees the end of its input. This
  // must come before the wait, or the program would have no reason to end.
  child_->process.stdin_pipe() = base::UniqueFd();
  auto status = child_->process.wait_for(guard);
  // Without a status in time the program is killed and then waited for, so it doesn't linger as a
  // zombie.
  if (!status || !*status) {
    (void)child_->process.kill();
    (void)child_->process.wait();
    return std::nullopt;
  }
  return (*status)->code;
}

}  // namespace montaro::test
