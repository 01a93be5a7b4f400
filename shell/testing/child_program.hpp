#pragma once
// A program the shell's tests start as a child: its own process group (ended at the end), an
// environment of the test's choosing, optionally fewer descriptors, and its outputs on pipes (or
// either left the test's own).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace montaro::shell::testing {

struct ChildSetup {
  std::vector<std::string> args;           // the program's path first
  std::optional<std::vector<std::string>> env = {};  // "NAME=value" each; none keeps the test's
  std::optional<rlim_t> descriptor_limit = {};       // soft and hard RLIMIT_NOFILE in the child
  bool pipe_output = true;
  bool pipe_errors = true;
  int stop_signal = SIGKILL;  // sent to the group when the test is done with it
};

class ChildProgram {
 public:
  explicit ChildProgram(ChildSetup setup) : stop_signal_(setup.stop_signal) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if ((setup.pipe_output && pipe(out) != 0) || (setup.pipe_errors && pipe(err) != 0))
      throw std::runtime_error("pipe failed");
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> argv;
    for (auto& arg : setup.args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.env) {
      for (auto& entry : *setup.env) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    rlimit limit{};
    if (setup.descriptor_limit) limit = {*setup.descriptor_limit, *setup.descriptor_limit};
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      for (auto [ends, target] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
        if (ends[1] < 0) continue;
        dup2(ends[1], target);
        close(ends[0]);
        close(ends[1]);
      }
      if (setup.descriptor_limit && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      if (setup.env) {
        execve(argv[0], argv.data(), envp.data());
      } else {
        execv(argv[0], argv.data());
      }
      _exit(127);
    }
    if (setup.pipe_output) {
      close(out[1]);
      out_ = fdopen(out[0], "r");
    }
    if (setup.pipe_errors) {
      close(err[1]);
      err_ = fdopen(err[0], "r");
    }
  }
  ~ChildProgram() {
    stop();
    if (out_) fclose(out_);
    if (err_) fclose(err_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output or of standard error, empty once it has ended.
  std::string read_line() { return line_of(out_); }
  std::string read_error_line() { return line_of(err_); }

  // The exit code once the child has ended by itself, or none when it is still running at the
  // deadline (a deadline only ends a test that has already gone wrong).
  std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
  }

  // What is left of each output, once the child has been stopped.
  std::string rest_of_output() { return drain(out_); }
  std::string rest_of_errors() { return drain(err_); }

 private:
  static std::string line_of(FILE* file) {
    std::array<char, 1024> buffer{};
    if (!file || !fgets(buffer.data(), buffer.size(), file)) return {};
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  std::string drain(FILE* file) {
    stop();
    if (!file) return {};
    std::string rest;
    std::array<char, 1024> buffer{};
    while (auto n = fread(buffer.data(), 1, buffer.size(), file)) rest.append(buffer.data(), n);
    return rest;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, stop_signal_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int stop_signal_ = SIGKILL;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

}  // namespace montaro::shell::testing
