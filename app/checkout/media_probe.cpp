/*
 * Runs ffprobe as a child process on a media file and turns its JSON into a Probe or an error. The
 * blocking half starts the child, polls its pipes together with a stop descriptor, and parses the
 * output only after a successful exit. The awaited half puts such a probe on the blocking pool and
 * arms a timer first. Both halves share one ProbeStop: when the timer fires it makes the
 * descriptor readable, which wakes the poll, and the child is killed and reaped before the error
 * travels back.
 */
#include "app/checkout/media_probe.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/app.hpp"
#include "app/resolve/resolve_env.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/utf8.hpp"
#include "platform/media_formats.hpp"
#include "platform/process.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// Going over this cap ends the probe, whereas going over the cap for messages just drops the
// surplus.
constexpr std::size_t k_max_probe_output = 1 << 20;
constexpr std::size_t k_max_probe_messages = 64 * 1024;
constexpr std::size_t k_max_message_shown = 300;

base::Failure<base::Error> cant_read(std::string why) {
  return base::fail(base::Error("FFmpeg can't read this file").caused_by(std::move(why)));
}

// The prober's last line of complaint, or its exit status when it said nothing.
std::string complaint(const std::string& messages, const platform::ExitStatus& status) {
  // Trimmed before the search, or the newline that ends the output would make the last line empty.
  // "first line\nclip.mov: Invalid data\n" gives "clip.mov: Invalid data".
  std::string_view rest = base::trim_white_space(messages);
  if (const std::size_t end = rest.rfind('\n'); end != std::string_view::npos) {
    rest = base::trim_white_space(rest.substr(end + 1));
  }
  if (!rest.empty()) return std::string(rest.substr(0, k_max_message_shown));
  if (status.signal) return "it ended on signal " + std::to_string(*status.signal);
  return "it ended with exit code " + std::to_string(status.code.value_or(-1));
}

bool executable_file(const fs::path& path) {
  std::error_code ec;
  // The file type is checked too because a folder may also carry the execute bit. The error code
  // makes a missing path count as false instead of throwing.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Readable once the child has ended; invalid where the kernel has no process descriptors.
base::UniqueFd process_fd(int pid) {
  // Called by number, so no C library wrapper is needed. The pid must belong to a child that
  // hasn't been reaped yet, since the kernel may give it to another process afterwards.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return base::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

// Appends what the pipe has; false at its end or on an error.
bool read_some(int fd, std::string& into, std::size_t cap, bool& over) {
  char buffer[16 * 1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  // Nothing was read but the stream is still open, so the caller polls again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  const auto got = static_cast<std::size_t>(n);
  // Fills up to the cap exactly: with 65,000 bytes held and a cap of 65,536, a read of 1,000 adds
  // 536 and sets `over`.
  if (into.size() + got > cap) {
    over = true;
    into.append(buffer, cap - into.size());
  } else {
    into.append(buffer, got);
  }
  return true;
}

// Only `ended` means that the child finished by itself; after the other two the caller has to kill
// it.
enum class RunEnd { ended, stopped, too_much };

bool stopped_now(const ProbeStop& stop) {
  // A timeout of zero asks without waiting. The descriptor isn't read, so a stop stays visible to
  // later checks.
  pollfd fd{stop.fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

// Where the kernel gives no process descriptor: the end is looked for in short steps.
RunEnd await_end(platform::ChildProcess& child, const ProbeStop& stop) {
  while (!stopped_now(stop)) {
    auto status = child.wait_for(std::chrono::milliseconds(50));
    // A failed wait counts as ended too; the caller's own wait then deals with the status.
    if (!status || *status) return RunEnd::ended;
  }
  return RunEnd::stopped;
}

// Reads the child's two streams to their ends and waits for it to end, unless `stop` comes or
// it prints more than a probe ever does; the child is killed then.
RunEnd follow_child(platform::ChildProcess& child, const ProbeStop& stop, std::string& out,
                    std::string& messages) {
  base::UniqueFd ended = process_fd(child.pid());
  bool out_open = child.stdout_pipe().valid();
  bool err_open = child.stderr_pipe().valid();
  while (true) {
    // Built anew each round because a pipe leaves the list at its end. The stop descriptor stays
    // at index 0.
    std::vector<pollfd> fds;
    fds.push_back({stop.fd(), POLLIN, 0});
    if (out_open) fds.push_back({child.stdout_pipe().get(), POLLIN, 0});
    if (err_open) fds.push_back({child.stderr_pipe().get(), POLLIN, 0});
    // The child's end is looked at only once both pipes are done, so output still in a pipe after
    // the exit isn't lost.
    const bool streams_done = !out_open && !err_open;
    if (streams_done && !ended.valid()) return await_end(child, stop);
    if (streams_done) fds.push_back({ended.get(), POLLIN, 0});
    // There is no timeout here; the stop descriptor is what bounds the wait.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return RunEnd::stopped;
    }
    // Checked before the pipes, so a stop wins over output that arrives in the same round.
    if (fds[0].revents != 0) return RunEnd::stopped;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Any event counts, not just POLLIN: a pipe closed at the far end may report only POLLHUP,
      // and the read then returns 0 and marks it done.
      if (fds[i].revents == 0) continue;
      bool over = false;
      if (out_open && fds[i].fd == child.stdout_pipe().get()) {
        out_open = read_some(fds[i].fd, out, k_max_probe_output, over);
        if (over) return RunEnd::too_much;
      } else if (err_open && fds[i].fd == child.stderr_pipe().get()) {
        // What a chatty prober says beyond the cap is dropped, not held against it.
        err_open = read_some(fds[i].fd, messages, k_max_probe_messages, over);
      } else if (streams_done) {
        return RunEnd::ended;
      }
    }
  }
}

}  // namespace

// If no descriptor can be made, valid() is false and probe_with_program refuses to start.
// Close-on-exec keeps the descriptor out of the prober.
ProbeStop::ProbeStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ProbeStop::stop() const {
  // An eventfd takes an eight-byte count. Nothing here reads it back, so a stopped ProbeStop stays
  // stopped and can't serve a later probe.
  const std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

base::Result<Probe> probe_with_program(const fs::path& program, const fs::path& file,
                                       const ProbeStop& stop) {
  // poll ignores a negative descriptor, so without this check the wait for a hanging prober would
  // have no end.
  if (!stop.valid()) return base::fail("FFmpeg didn't start: no descriptor to stop it with");
  // The limit may have run out while the job waited for a thread of the pool; no child is started
  // then.
  if (stopped_now(stop)) return cant_read("it gave no answer in time");
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) return cant_read(ec.message());
  // Only the first video stream is asked for, so a sound file succeeds with no streams listed. The
  // two limits keep the prober to about 5 MB and five seconds of media, as the second is in
  // microseconds.
  auto started = platform::start_process({
      .program = program.string(),
      // "file:" keeps a name with a colon from being taken for another protocol.
      .arguments = {"-v", "error", "-protocol_whitelist", "file", "-format_whitelist",
                    platform::k_video_containers, "-probesize", "5000000", "-analyzeduration", "5000000",
                    "-select_streams", "v:0", "-show_entries",
                    "stream=codec_type,avg_frame_rate,r_frame_rate", "-of", "json",
                    "file:" + absolute.string()},
      .input = platform::Stdio::null,
      .output = platform::Stdio::pipe,
      .error = platform::Stdio::pipe,
  });
  if (!started) {
    return base::fail(base::Error("FFmpeg didn't start").caused_by(started.error().full_text()));
  }
  platform::ChildProcess& child = *started;
  std::string out;
  std::string messages;
  const RunEnd end = follow_child(child, stop, out, messages);
  // Kill comes before wait, or the wait could last as long as a hanging prober. The wait reaps the
  // child so that no zombie is left.
  if (end != RunEnd::ended) {
    (void)child.kill();
    (void)child.wait();
    if (end == RunEnd::too_much) {
      return base::fail("FFmpeg's answer about this file wasn't understood.");
    }
    return cant_read("it gave no answer in time");
  }
  auto status = child.wait();
  if (!status) return cant_read(status.error().full_text());
  // The status is judged before the output, so what a failed prober printed isn't parsed.
  if (!status->success()) return cant_read(complaint(messages, *status));
  return read_probe_output(out);
}

base::Result<Probe> probe_with_media_foundation(const fs::path& file, const ProbeStop& stop) {
  return probe_with_program("ffprobe", file, stop);
}

std::optional<fs::path> find_ffmpeg_dir() {
  const std::optional<std::string> named = resolve::env_text("MONTARO_FFMPEG_DIR");
  if (!named) return std::nullopt;
  const fs::path folder(*named);
  if (!executable_file(folder / "ffmpeg") || !executable_file(folder / "ffprobe")) {
    return std::nullopt;
  }
  return folder;
}

boost::asio::awaitable<base::Result<Probe>> probe_in_time(runtime::Runtime& runtime,
                                                          base::Timers& timers,
                                                          std::chrono::milliseconds limit,
                                                          ProbeJob job) {
  // Shared by the timer's callback, the work on the pool and this coroutine, so it lives until the
  // last of them lets go.
  auto stop = std::make_shared<ProbeStop>();
  std::unique_ptr<base::Timer> timer = timers.make();
  // Started before the work is queued, so time spent waiting for a pool thread counts towards the
  // limit. A cancelled timer calls back with false and stops nothing.
  timer->start(limit, [stop](bool fired) {
    if (fired) stop->stop();
  });
  auto work = [stop, job = std::move(job)] { return job(*stop); };
  std::exception_ptr fault;
  std::optional<base::Result<Probe>> probed;
  try {
    // The limit doesn't cut this wait short: it makes the job give up, and the coroutine resumes
    // once the job has returned.
    probed.emplace(co_await runtime::spawn_blocking(runtime, work));
  } catch (...) {
    fault = std::current_exception();
  }
  // Reached after success and after an exception alike, which is why the exception is held back
  // until here.
  timer->cancel();
  if (fault) std::rethrow_exception(fault);
  co_return std::move(*probed);
}

boost::asio::awaitable<base::Result<Probe>> run_ffprobe(runtime::Runtime& runtime,
                                                        base::Timers& timers, fs::path folder,
                                                        fs::path file,
                                                        std::chrono::milliseconds limit) {
  // The job owns its two paths, since it runs later on another thread.
  ProbeJob job = [program = folder / "ffprobe", file = std::move(file)](const ProbeStop& stop) {
    return probe_with_program(program, file, stop);
  };
  auto probing = probe_in_time(runtime, timers, limit, std::move(job));
  co_return co_await std::move(probing);
}

boost::asio::awaitable<base::Result<Probe>> run_ffprobe(core::App& app, fs::path folder,
                                                        fs::path file) {
  auto probing = run_ffprobe(app.runtime(), app.timers(), std::move(folder), std::move(file),
                             k_probe_time_limit);
  co_return co_await std::move(probing);
}

}  // namespace montaro::checkout
