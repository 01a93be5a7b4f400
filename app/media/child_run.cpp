/*
 * Runs a child program without input, collects its output up to a cap and hands its error text on
 * line by line, until it exits or is told to stop. One poll loop watches the stop descriptor, the
 * open pipes and, once both have ended, a process descriptor. If following ends in any way but the
 * child's exit, the child is killed and waited for and its output dropped. The stop counter is
 * written but never read here, so a stop, once given, stays given.
 */
#include "app/media/child_run.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace montaro::media {
namespace {

// Readable once the child has ended; invalid where the kernel has no process descriptors.
base::UniqueFd process_fd(int pid) {
  // Any failure gives an invalid descriptor, on which the caller falls back to await_end.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return base::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

// Reads what the pipe has into `buffer`; the count, 0 at its end or on an error, -1 to retry.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  const ssize_t n = ::read(fd, buffer, size);
  // Neither case is the end of the stream, so the caller polls again. Other errors count as the
  // end, which keeps the loop from spinning on them.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return n < 0 ? 0 : n;
}

// Where the kernel gives no process descriptor: the end is looked for in short steps.
ChildEnd await_end(platform::ChildProcess& child, const RunStop& stop) {
  while (!stop.stopped()) {
    auto status = child.wait_for(std::chrono::milliseconds(50));
    // A failed wait also counts as an exit; run_child then waits itself and reports the error.
    if (!status || *status) return ChildEnd::exited;
  }
  return ChildEnd::stopped;
}

// Reads the child's streams to their ends and waits for it to end, unless `stop` comes or it
// prints more than allowed.
ChildEnd follow_child(platform::ChildProcess& child, const ChildRequest& request,
                      const RunStop& stop, std::string& out) {
  base::UniqueFd ended = process_fd(child.pid());
  bool out_open = child.stdout_pipe().valid();
  bool err_open = child.stderr_pipe().valid();
  LineSplitter lines(request.on_line ? request.on_line : [](std::string_view) {});
  char buffer[k_stderr_buffer];
  while (true) {
    // Built anew each turn, because a pipe at its end stays ready and would make poll return at
    // once.
    std::vector<pollfd> fds;
    fds.push_back({stop.fd(), POLLIN, 0});
    if (out_open) fds.push_back({child.stdout_pipe().get(), POLLIN, 0});
    if (err_open) fds.push_back({child.stderr_pipe().get(), POLLIN, 0});
    const bool streams_done = !out_open && !err_open;
    if (streams_done && !ended.valid()) return await_end(child, stop);
    // Watched only after both streams have ended, so output still in the pipes when the child
    // exits is not lost.
    if (streams_done) fds.push_back({ended.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return ChildEnd::stopped;
    }
    if (fds[0].revents != 0) return ChildEnd::stopped;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (out_open && fds[i].fd == child.stdout_pipe().get()) {
        const ssize_t n = read_some(fds[i].fd, buffer, sizeof buffer);
        if (n < 0) continue;
        if (n == 0) {
          out_open = false;
          continue;
        }
        // With a cap of 100 and 90 bytes held, 10 more are kept and 11 end the run.
        if (out.size() + static_cast<std::size_t>(n) > request.stdout_cap) return ChildEnd::too_much;
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (err_open && fds[i].fd == child.stderr_pipe().get()) {
        const ssize_t n = read_some(fds[i].fd, buffer, sizeof buffer);
        if (n < 0) continue;
        if (n == 0) {
          err_open = false;
          // Hands on a last line that has no newline.
          lines.finish();
          continue;
        }
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (streams_done) {
        return ChildEnd::exited;
      }
    }
  }
}

}  // namespace

RunStop::RunStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void RunStop::stop() const {
  const std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

bool RunStop::stopped() const {
  // A zero timeout only looks; the counter keeps its value for the next caller.
  pollfd fd{fd_.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!cut_) {
      // With room for 3 bytes, a piece of 5 keeps its first 3, and the rest is dropped up to the
      // next newline.
      const std::size_t room = k_max_line - line_.size();
      if (piece.size() > room) cut_ = true;
      line_.append(piece.substr(0, room));
    }
    if (end == std::string_view::npos) return;
    hand_on();
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::finish() {
  if (!line_.empty() || cut_) hand_on();
}

void LineSplitter::hand_on() {
  // Lines that end in CR LF are handed on without the CR.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  on_line_(line_);
  line_.clear();
  cut_ = false;
}

base::Result<ChildOutput> run_child(const ChildRequest& request, const RunStop& stop) {
  if (!stop.valid()) return base::fail("no descriptor to stop it with");
  auto started = platform::start_process({
      .program = request.program.string(),
      .arguments = request.arguments,
      .input = platform::Stdio::null,
      .output = request.capture_stdout ? platform::Stdio::pipe : platform::Stdio::null,
      .error = platform::Stdio::pipe,
  });
  if (!started) return base::fail(started.error().full_text());
  platform::ChildProcess& child = *started;
  ChildOutput output;
  output.end = stop.stopped() ? ChildEnd::stopped : follow_child(child, request, stop, output.out);
  if (output.end != ChildEnd::exited) {
    (void)child.kill();
    (void)child.wait();
    output.out.clear();
    return output;
  }
  auto status = child.wait();
  if (!status) {
    output.end = ChildEnd::unwaited;
    output.wait_error = status.error().full_text();
    return output;
  }
  output.status = *status;
  return output;
}

}  // namespace montaro::media
