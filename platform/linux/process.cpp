#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/error_domain.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace montaro::platform {
namespace {

std::string system_text(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);  // the GNU form answers the text
}

base::Error system_error(int err, std::string context) {
  return base::Error(system_text(err), base::errno_code(err)).context(std::move(context));
}

// Where in the child a start failed; the child sends this to the parent before it exits.
enum class Stage : int { exec, working_folder, stdio };
struct ChildReport {
  Stage stage;
  int error;
};

// Keeps our descriptors clear of 0–2 so placing the child's streams can't overwrite one.
base::Result<base::UniqueFd> above_stdio(base::UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return base::fail(system_error(errno, "couldn't duplicate a descriptor"));
  return base::UniqueFd(moved);
}

struct PipeEnds {
  base::UniqueFd read;
  base::UniqueFd write;
};

base::Result<PipeEnds> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::fail(system_error(errno, "couldn't make a pipe"));
  auto read = above_stdio(base::UniqueFd(fds[0]));
  auto write = above_stdio(base::UniqueFd(fds[1]));
  if (!read) return base::fail(std::move(read).error());
  if (!write) return base::fail(std::move(write).error());
  return PipeEnds{std::move(*read), std::move(*write)};
}

// One of the child's standard streams: the descriptor the child gets (none to inherit) and the
// parent's end of a pipe.
struct StreamSetup {
  base::UniqueFd child_end;
  base::UniqueFd parent_end;
};

base::Result<StreamSetup> setup_stream(Stdio mode, bool child_reads) {
  switch (mode) {
    case Stdio::inherit:
      return StreamSetup{};
    case Stdio::null: {
      int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd < 0) return base::fail(system_error(errno, "couldn't open /dev/null"));
      MONTARO_TRY(auto safe, above_stdio(base::UniqueFd(fd)));
      return StreamSetup{std::move(safe), base::UniqueFd()};
    }
    case Stdio::pipe: {
      MONTARO_TRY(auto ends, make_pipe());
      if (child_reads) return StreamSetup{std::move(ends.read), std::move(ends.write)};
      return StreamSetup{std::move(ends.write), std::move(ends.read)};
    }
  }
  return StreamSetup{};
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  if (!options.clear_environment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
  }
  for (const auto& [name, value] : options.environment) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file to execute, found before forking since the search allocates. Empty PATH entries
// (the current folder) are skipped on purpose.
base::Result<std::string> find_program(const std::string& program,
                                       const std::vector<std::string>& env) {
  if (program.empty()) return base::fail(system_error(ENOENT, "couldn't start an unnamed program"));
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    return ec ? program : absolute.string();
  }
  std::string search;
  auto in_env = std::find_if(env.begin(), env.end(),
                             [](const std::string& entry) { return entry.starts_with("PATH="); });
  if (in_env != env.end()) {
    search = in_env->substr(5);
  } else if (const char* own = std::getenv("PATH")) {
    search = own;
  } else {
    search = "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    if (end > start) {
      std::string candidate = search.substr(start, end - start) + "/" + program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return base::fail(system_error(ENOENT, "couldn't start " + program));
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void child_fails(int report_fd, Stage stage) {
  ChildReport report{stage, errno};
  ssize_t ignored = write(report_fd, &report, sizeof report);
  (void)ignored;
  _exit(127);
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Blocks every signal for the lifetime of the guard, so no handler runs in a forked child
// before the child has reset the handlers.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// A NUL would silently cut an argument short at exec.
bool holds_nul(const ProcessOptions& options) {
  auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  return nul(options.program) ||
         std::any_of(options.arguments.begin(), options.arguments.end(), nul) ||
         (options.working_folder && nul(options.working_folder->string())) ||
         std::any_of(options.environment.begin(), options.environment.end(),
                     [&](const auto& change) {
                       return nul(change.first) || (change.second && nul(*change.second));
                     });
}

}  // namespace

base::Result<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_error(errno, "couldn't read from the child"));
    }
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

base::Result<ChildProcess> start_process(const ProcessOptions& options) {
  if (holds_nul(options)) {
    return base::fail(base::Error("a text given to it holds a NUL character")
                          .context("couldn't start " + options.program));
  }
  // Everything the child needs is made here: between fork and exec only async-signal-safe
  // calls are allowed, since other threads may hold the allocator's locks.
  std::vector<std::string> env = child_environment(options);
  MONTARO_TRY(auto program, find_program(options.program, env));
  std::vector<std::string> args;
  args.reserve(options.arguments.size() + 1);
  args.push_back(options.program);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  std::string folder = options.working_folder ? options.working_folder->string() : std::string();
  bool kill_with_parent = options.kill_with_parent;

  MONTARO_TRY(auto input, setup_stream(options.input, true));
  MONTARO_TRY(auto output, setup_stream(options.output, false));
  MONTARO_TRY(auto error, setup_stream(options.error, false));
  const int child_fds[3] = {input.child_end.get(), output.child_end.get(), error.child_end.get()};
  MONTARO_TRY(auto report, make_pipe());
  const int report_fd = report.write.get();
  const int open_max = static_cast<int>(std::min<long>(sysconf(_SC_OPEN_MAX), 1 << 16));
  const char* const file = program.c_str();
  const pid_t parent = getpid();

  pid_t pid = -1;
  int fork_error = 0;
  {
    SignalsBlocked blocked;
    pid = fork();
    fork_error = errno;
    if (pid == 0) {
      if (kill_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent ended before the line above
      }
      setpgid(0, 0);
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int target = 0; target < 3; ++target) {
        if (child_fds[target] >= 0 && dup2(child_fds[target], target) < 0) {
          child_fails(report_fd, Stage::stdio);
        }
      }
      // Only the three standard streams pass on: a socket or file this program holds (its page
      // host's listening socket among them) must not live on in a program it starts.
      if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < open_max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      if (!folder.empty() && chdir(folder.c_str()) != 0) {
        child_fails(report_fd, Stage::working_folder);
      }
      execve(file, argv.data(), envp.data());
      child_fails(report_fd, Stage::exec);
    }
  }
  if (pid < 0) return base::fail(system_error(fork_error, "couldn't start " + options.program));
  setpgid(pid, pid);  // also here, so the group exists before we might signal it

  report.write.reset();
  input.child_end.reset();
  output.child_end.reset();
  error.child_end.reset();

  ChildReport failure{};
  ssize_t got = 0;
  do {
    got = read(report.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ChildProcess child(pid, std::move(input.parent_end), std::move(output.parent_end),
                     std::move(error.parent_end));
  if (got == 0) return child;  // the exec closed the report pipe

  (void)child.wait();
  if (got != static_cast<ssize_t>(sizeof failure)) {
    return base::fail("couldn't start " + options.program + ": it ended before it ran");
  }
  base::Error cause(system_text(failure.error), base::errno_code(failure.error));
  if (failure.stage == Stage::working_folder) {
    cause.context("couldn't enter the folder " + folder);
  } else if (failure.stage == Stage::stdio) {
    cause.context("couldn't connect its standard streams");
  }
  return base::fail(std::move(cause).context("couldn't start " + options.program));
}

ChildProcess::ChildProcess(int pid, base::UniqueFd in, base::UniqueFd out, base::UniqueFd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap_or_kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap_or_kill(); }

void ChildProcess::reap_or_kill() {
  if (pid_ <= 0 || status_) return;
  stdin_.reset();
  (void)kill();
  (void)wait();
}

base::Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return base::fail("no child to wait for");
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return base::fail(system_error(errno, "couldn't wait for the child"));
  }
  status_ = decode_status(raw);
  return *status_;
}

base::Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return std::optional<ExitStatus>(*status_);
  if (pid_ <= 0) return base::fail("no child to wait for");
  auto try_reap = [this]() -> base::Result<bool> {
    int raw = 0;
    pid_t done = 0;
    do {
      done = waitpid(pid_, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return base::fail(system_error(errno, "couldn't wait for the child"));
    if (done == 0) return false;
    status_ = decode_status(raw);
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Debian 12's <sys/pidfd.h> lacks C linkage for C++, so go through syscall().
  base::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  while (true) {
    MONTARO_TRY(auto reaped, try_reap());
    if (reaped) return std::optional<ExitStatus>(*status_);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd) {
      // Readable once the child has ended.
      pollfd wanted{pidfd.get(), POLLIN, 0};
      poll(&wanted, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

base::Status ChildProcess::kill() {
  if (pid_ <= 0 || status_) return {};
  // Until it is reaped the child's pid, and so its group, can't be reused.
  if (::kill(-pid_, SIGKILL) == 0) return {};
  if (errno == ESRCH && (::kill(pid_, SIGKILL) == 0 || errno == ESRCH)) return {};
  return base::fail(system_error(errno, "couldn't stop the child"));
}

void ChildProcess::release() {
  if (pid_ <= 0) return;
  if (!status_) {
    int pid = pid_;
    try {
      std::thread([pid] {
        base::set_thread_name("child reaper");
        int raw = 0;
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to reap it: it stays a zombie until this process ends, which is harmless.
    }
  }
  pid_ = -1;
  status_.reset();
}

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// The tests' stand-in opener counts as a desktop: it is there to be started.
bool can_shell_open() {
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("MONTARO_OPEN_PROGRAM");
}

namespace {

// MONTARO_OPEN_PROGRAM stands in for xdg-open in tests, where there is no desktop.
std::string opener_program() {
  const char* program = std::getenv("MONTARO_OPEN_PROGRAM");
  return program != nullptr && *program != '\0' ? program : "xdg-open";
}

base::Result<ChildProcess> start_opener(const std::string& program,
                                        const std::filesystem::path& path) {
  ProcessOptions options;
  options.program = program;
  options.arguments = {path.string()};
  // Nothing of the opener's reaches our streams: its complaints name the path, which may be a
  // link holding a secret.
  options.input = Stdio::null;
  options.output = Stdio::null;
  options.error = Stdio::null;
  // xdg-open may turn into the file manager itself, which must outlive us.
  options.kill_with_parent = false;
  return start_process(options);
}

}  // namespace

base::Status shell_open(const std::filesystem::path& path) {
  MONTARO_TRY(auto child, start_opener(opener_program(), path));
  child.release();
  return {};
}

base::Result<std::optional<ExitStatus>> shell_open_status(const std::filesystem::path& path,
                                                          std::chrono::milliseconds timeout) {
  MONTARO_TRY(auto child, start_opener(opener_program(), path));
  auto ended = child.wait_for(timeout);
  // Still running, or no status to be had (children reaped elsewhere): it was handed over.
  if (!ended || !*ended) {
    child.release();
    return std::optional<ExitStatus>();
  }
  return std::optional<ExitStatus>(**ended);
}

base::Status shell_open_and_wait(const std::filesystem::path& path,
                                 std::chrono::milliseconds timeout) {
  MONTARO_TRY(auto ended, shell_open_status(path, timeout));
  if (!ended || ended->success()) return {};
  const std::string program = opener_program();
  if (ended->code) {
    return base::fail(program + " ended with exit code " + std::to_string(*ended->code));
  }
  return base::fail(program + " was ended by signal " + std::to_string(ended->signal.value_or(0)));
}

}  // namespace montaro::platform
