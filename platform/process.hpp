#pragma once
// Child processes, started from an argument vector and never through a shell.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::platform {

// Everything left in the descriptor, read until end of file.
base::Result<std::string> read_to_end(int fd);

// What a child's standard stream is connected to.
enum class Stdio {
  inherit,  // this process's own stream
  null,     // /dev/null
  pipe,     // a pipe whose other end the ChildProcess holds
};

// Members carry initializers so designated initializers may leave any of them out.
struct ProcessOptions {
  // A path (a relative one is taken from this process's working folder), or a bare name looked
  // up on the child's PATH, else this process's PATH.
  std::string program{};
  std::vector<std::string> arguments{};  // after the program name, passed verbatim
  std::optional<std::filesystem::path> working_folder{};
  bool clear_environment = false;  // start from an empty environment
  // Applied in order on top of the environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
  Stdio input = Stdio::inherit;
  Stdio output = Stdio::inherit;
  Stdio error = Stdio::inherit;
  // The child gets SIGKILL when the thread that started it ends (Linux ties the death signal to
  // the starting thread, not the process): start long-lived children from long-lived threads.
  bool kill_with_parent = true;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
};

// A started child in its own process group. Unless it was waited for or released, destroying the
// handle kills the group and reaps the child, so no child outlives its owner by accident.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // The parent's ends of piped streams (empty when that stream isn't piped); move them out to
  // own them, e.g. to close stdin.
  base::UniqueFd& stdin_pipe() { return stdin_; }
  base::UniqueFd& stdout_pipe() { return stdout_; }
  base::UniqueFd& stderr_pipe() { return stderr_; }

  // Waits for the child to end. Once it has, later calls answer the same status.
  base::Result<ExitStatus> wait();
  // As wait, giving up after the timeout: none while the child still runs.
  base::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // SIGKILL to the child's whole process group; nothing once the child has been reaped.
  base::Status kill();
  // Fire and forget: the child runs on and is reaped in the background when it ends.
  void release();

 private:
  friend base::Result<ChildProcess> start_process(const ProcessOptions& options);
  ChildProcess(int pid, base::UniqueFd in, base::UniqueFd out, base::UniqueFd err);
  void reap_or_kill();

  int pid_ = -1;
  std::optional<ExitStatus> status_;
  base::UniqueFd stdin_;
  base::UniqueFd stdout_;
  base::UniqueFd stderr_;
};

// Starts the program. Errors (program not found, not executable, no such working folder) carry
// the system's text; a NUL character in any text given is refused.
base::Result<ChildProcess> start_process(const ProcessOptions& options);

// Opens the path with the desktop's default handler ("xdg-open"), without waiting for it. The
// opener's standard streams are /dev/null, never ours.
base::Status shell_open(const std::filesystem::path& path);
// As shell_open, then waits up to `timeout` for the opener to end, so that one that can't open the
// path is an error telling its exit status; an opener still running then has taken the path over.
base::Status shell_open_and_wait(const std::filesystem::path& path,
                                 std::chrono::milliseconds timeout);
// The same wait, answering how the opener ended: none while it still runs (it took the path
// over) or when no status is to be had.
base::Result<std::optional<ExitStatus>> shell_open_status(const std::filesystem::path& path,
                                                          std::chrono::milliseconds timeout);

}  // namespace montaro::platform
