/*
 * Runs the worker as a child process on a blocking thread and sums up its end as one outcome.
 * read_output feeds the pipe's bytes through WorkerLines, and handle_line passes events to the
 * sink while noting in RunSeen what the outcome will depend on. After that the pipe is closed, and
 * await_exit collects the exit status, in that order. A run that was overtaken or dropped has its
 * child killed and waited for before the answer is given. run_transcribe_worker wraps all this for
 * a coroutine.
 */
#include "app/transcripts/worker_runner.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "app/media/detail/stoppable_run.hpp"
#include "app/transcripts/worker_exit.hpp"
#include "base/error_domain.hpp"
#include "base/fill.hpp"

namespace montaro::transcripts {
namespace {

using Clock = std::chrono::steady_clock;

// output_ended also stands for a broken line and for a failed poll or read; the exit status and
// RunSeen then decide the outcome.
enum class ReadEnd { output_ended, overtaken, dropped };

// What one run has seen of its worker's lines.
struct RunSeen {
  // Decides between failed_before_info and failed when the run goes wrong.
  bool info = false;
  bool done = false;
  std::optional<std::string> last_error;
};

void handle_line(std::string_view line, WorkerSink& sink, RunSeen& seen) {
  auto event = read_worker_event(line);
  if (!event) return;
  if (auto* error = std::get_if<WorkerError>(&*event)) {
    // The last error line counts: one without a message puts none in place of an earlier text.
    seen.last_error = error->message;
    return;
  }
  if (std::holds_alternative<WorkerInfo>(*event)) seen.info = true;
  if (std::holds_alternative<WorkerDone>(*event)) seen.done = true;
  sink.on_event(*event);
}

// Reads lines until the output ends or breaks, looking for a stop at least every 500 ms however
// busy the output is: each pass reads at most one buffer before the next look.
ReadEnd read_output(int out, WorkerSink& sink, const media::RunStop& stop, RunSeen& seen) {
  WorkerLines lines;
  const WorkerLines::OnLine on_line = [&](std::string_view line) { handle_line(line, sink, seen); };
  char buffer[k_worker_read_buffer];
  // Already due, so the sink is asked before the first wait.
  Clock::time_point next_check = Clock::now();
  while (true) {
    if (Clock::now() >= next_check) {
      if (sink.found_elsewhere()) return ReadEnd::overtaken;
      next_check = Clock::now() + k_worker_stop_check;
    }
    // Rounded up, so that a rest of 0.4 ms waits 1 ms; rounded down it would be 0 and the loop
    // would spin until the check is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now());
    pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {out, POLLIN, 0}};
    // A negative timeout would make poll wait without limit, so a check already overdue is given
    // as 0.
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadEnd::output_ended;
    // Looked at before the output, so a stop wins when both are ready.
    if (fds[0].revents != 0) return ReadEnd::dropped;
    // Nothing to read means the wait timed out; the loop goes back to the check. A hang-up also
    // sets revents, and the read below then finds the end.
    if (fds[1].revents == 0) continue;
    const ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      (void)lines.finish(on_line);
      return ReadEnd::output_ended;
    }
    if (!lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_line))
      return ReadEnd::output_ended;
  }
}

// The system's words for the error and its number, when the error carries one.
std::string system_error_text(const base::Error& error) {
  if (error.code().category() == std::generic_category())
    return base::os_error_text(error.code().value());
  return error.full_text();
}

// Waits for the worker's end; none when the run was dropped meanwhile (the worker is killed).
std::optional<base::Result<platform::ExitStatus>> await_exit(platform::ChildProcess& child,
                                                             const media::RunStop& stop) {
  // Waits in steps of 100 ms, because a single long wait would not notice a stop.
  while (!stop.stopped()) {
    auto status = child.wait_for(std::chrono::milliseconds(100));
    if (!status)
      return base::Result<platform::ExitStatus>(base::fail(system_error_text(status.error())));
    // The outer result tells whether waiting worked, the inner optional whether the worker has
    // ended; an empty one means another round.
    if (*status) return base::Result<platform::ExitStatus>(**status);
  }
  (void)child.kill();
  (void)child.wait();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> worker_arguments(const WorkerRunRequest& request) {
  std::vector<std::string> args{"--model", request.model.string(), "--input",
                                request.input.string()};
  if (request.vad) args.insert(args.end(), {"--vad", request.vad->string()});
  return args;
}

WorkerOutcome run_worker_blocking(const WorkerRunRequest& request, WorkerSink& sink,
                                  const media::RunStop& stop) {
  auto started = platform::start_process({
      .program = request.program.string(),
      .arguments = worker_arguments(request),
      .input = platform::Stdio::inherit,
      .output = platform::Stdio::pipe,
      .error = platform::Stdio::null,
  });
  if (!started)
    return WorkerOutcome::failed_before_info(
        base::fill(k_worker_not_started, {system_error_text(started.error())}));
  platform::ChildProcess& child = *started;
  // Without a pipe there is nothing to read, so the child is ended and waited for here and isn't
  // left running.
  if (!child.stdout_pipe().valid()) {
    (void)child.kill();
    (void)child.wait();
    return WorkerOutcome::failed_before_info(std::string(k_worker_no_output));
  }
  RunSeen seen;
  const ReadEnd end = read_output(child.stdout_pipe().get(), sink, stop, seen);
  // Whatever is left unread is dropped: closing the pipe ends a worker that keeps writing (its
  // next write fails), so it cannot block on a full pipe and keep the run waiting.
  child.stdout_pipe().reset();
  if (end != ReadEnd::output_ended) {
    (void)child.kill();
    (void)child.wait();
    return WorkerOutcome::failed(
        std::string(end == ReadEnd::overtaken ? k_worker_overtaken : k_worker_dropped));
  }
  auto exited = await_exit(child, stop);
  if (!exited) return WorkerOutcome::failed(std::string(k_worker_dropped));
  if (!*exited) return WorkerOutcome::failed(exited->error().full_text());
  const platform::ExitStatus& status = **exited;
  // Both are needed. A worker that exits with 0 but never said "done" counts as failed, and
  // without an error line its message names "exit code: 0".
  if (status.success() && seen.done) return WorkerOutcome::finished();
  // The worker's own words come first; the exit status is put into words just when no error text
  // was read.
  std::string message =
      seen.last_error ? *seen.last_error : base::fill(k_worker_stopped, {worker_exit_text(status)});
  return seen.info ? WorkerOutcome::failed(std::move(message))
                   : WorkerOutcome::failed_before_info(std::move(message));
}

boost::asio::awaitable<WorkerOutcome> run_transcribe_worker(runtime::Runtime& runtime,
                                                            WorkerRunRequest request,
                                                            std::shared_ptr<WorkerSink> sink) {
  // The job owns the request and shares the sink, so both outlive the caller's frame while the
  // blocking thread still uses them. The sink must not be null, as it is dereferenced without a
  // check.
  std::function<WorkerOutcome(const media::RunStop&)> job =
      [request = std::move(request), sink = std::move(sink)](const media::RunStop& stop) {
        return run_worker_blocking(request, *sink, stop);
      };
  auto running = media::detail::run_stoppable(runtime, std::nullopt, std::move(job));
  co_return co_await std::move(running);
}

}  // namespace montaro::transcripts
