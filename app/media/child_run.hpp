#pragma once
// One run of an encoder or prober program as a child: started by its full path from an argument
// vector, standard input from the null device, in a process group of its own, both pipes drained
// together so it never blocks on a full one, and killed when its run is stopped. Memory stays
// bounded whatever the child prints: standard output up to a cap, standard error one line at a
// time, each line cut to a length.
//
// Blocking: for the runtime's blocking pool (stoppable_run.hpp puts it there).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "platform/process.hpp"

namespace montaro::media {

// Tells a running child, from any thread, to be killed and its run to end.
class RunStop {
 public:
  RunStop();
  void stop() const;
  bool stopped() const;
  bool valid() const { return fd_.valid(); }
  // Readable once stopped; for the run's wait.
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// The standard-error reader's buffer, and the longest line kept (the rest of it is dropped).
inline constexpr std::size_t k_stderr_buffer = 8192;
inline constexpr std::size_t k_max_line = 4096;

struct ChildRequest {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  bool capture_stdout = false;  // else standard output is the null device
  std::size_t stdout_cap = 0;   // more than this ends the run as too_much
  // Each line of standard error, without its "\n" (nor a "\r" before it).
  std::function<void(std::string_view line)> on_line;
};

enum class ChildEnd {
  exited,    // the child ended by itself; `status` says how
  stopped,   // the run was stopped and the child killed
  too_much,  // standard output passed the cap and the child was killed
  unwaited,  // waiting for the child's end failed; `wait_error` says why
};

struct ChildOutput {
  ChildEnd end = ChildEnd::exited;
  platform::ExitStatus status;  // when exited
  std::string out;              // standard output, when captured
  std::string wait_error;
};

// Fails only when the child can't be started, with the system's text.
base::Result<ChildOutput> run_child(const ChildRequest& request, const RunStop& stop);

// Splits what a stream gives into lines; a line longer than k_max_line keeps its start.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line)
      : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  // The stream ended: a last line without "\n" is handed on too.
  void finish();

 private:
  void hand_on();
  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool cut_ = false;
};

}  // namespace montaro::media
