#include "app/runtime/crash_log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/thread_name.hpp"

namespace montaro::runtime {
namespace {

// Everything a signal handler touches is plain memory filled in beforehand: fixed buffers,
// trivially constructed thread-locals and an atomic pointer. No allocation, no locks.

constexpr std::string_view k_unknown_file = "unknown";

// Set once this thread has begun handling a fatal failure, so the abort that ends it (or a fault
// inside the handler) is not recorded a second time.
thread_local bool t_failing = false;

// The crash log path for signal handlers; replaced, never freed, as a handler may read it any time.
std::atomic<const char*> g_signal_log_path{nullptr};

std::uint64_t unix_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

// Text built on the stack, for signal handlers; what does not fit is cut.
class FixedText {
 public:
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), buffer_.size() - size_);
    std::memcpy(buffer_.data() + size_, text.data(), n);
    size_ += n;
  }
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 1024> buffer_;
  std::size_t size_ = 0;
};

template <class Text>
void append_decimal(Text& out, std::uint64_t value) {
  std::array<char, 20> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

// The record and the standard-error text are built by the same code for ordinary failures
// (into a std::string) and for signals (into a FixedText).
template <class Text>
void format_record(Text& out, std::uint64_t seconds, std::string_view thread, std::string_view file,
                   std::uint64_t line, std::string_view message) {
  out.append("unix time ");
  append_decimal(out, seconds);
  out.append(" v" MONTARO_VERSION " thread ");
  out.append(thread);
  out.append(" at ");
  out.append(file);
  out.append(":");
  append_decimal(out, line);
  out.append(": ");
  out.append(message);
  out.append("\n");
}

template <class Text>
void format_failure_text(Text& out, std::string_view thread, std::string_view file,
                         std::uint64_t line, std::string_view message) {
  out.append("thread '");
  out.append(thread);
  out.append("' panicked at ");
  out.append(file);
  out.append(":");
  append_decimal(out, line);
  out.append(":\n");
  out.append(message);
  out.append("\n");
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The crash log opened for one append; O_APPEND keeps records of several writers whole.
class LogFile {
 public:
  explicit LogFile(const char* path)
      : fd_(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  void write(std::string_view data) const { write_all(fd_, data); }

 private:
  int fd_;
};

struct HandlerSlot {
  std::mutex mutex;
  FailureHandler handler = print_failure;
};

// Never destroyed: a failure during exit still finds its handler.
HandlerSlot& handler_slot() {
  static HandlerSlot* slot = new HandlerSlot;
  return *slot;
}

[[noreturn]] void fail_process(const FailureInfo& failure) noexcept {
  if (!t_failing) {
    t_failing = true;
    try {
      FailureHandler handler;
      {
        HandlerSlot& slot = handler_slot();
        std::lock_guard lock(slot.mutex);
        handler = slot.handler;
      }
      if (handler) handler(failure);
    } catch (...) {
      // Nothing more can be told; the process ends below either way.
    }
  }
  std::abort();
}

// An exception does not know where it was thrown, so the record says "unknown:0".
[[noreturn]] void on_terminate() noexcept {
  FailureInfo failure;
  try {
    failure.file = k_unknown_file;
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        failure.message = e.what();
      } catch (...) {
        // Not a std::exception: the failure carries no text.
      }
    } else {
      failure.message = "terminate called without an active exception";
    }
  } catch (...) {
    // Out of memory while reading the failure; record what there is.
  }
  fail_process(failure);
}

constexpr std::array k_fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, k_fatal_signals.size()> g_previous_actions{};

std::string_view signal_text(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "invalid memory access (SIGSEGV)";
    case SIGBUS:
      return "bus error (SIGBUS)";
    case SIGFPE:
      return "arithmetic fault (SIGFPE)";
    case SIGILL:
      return "illegal instruction (SIGILL)";
    case SIGABRT:
      return "aborted (SIGABRT)";
    default:
      return "fatal signal";
  }
}

// Hands the signal on to what was installed before, then ends the process by the signal itself
// so the exit status (and any core dump) stays what it would have been without us.
[[noreturn]] void forward_signal(int signal_number, siginfo_t* info, void* context) {
  for (std::size_t i = 0; i < k_fatal_signals.size(); ++i) {
    if (k_fatal_signals[i] != signal_number) continue;
    const struct sigaction& previous = g_previous_actions[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal_number);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

// The ordinary handler's work, in async-signal-safe form: the record, then the text that the
// default handler prints. A handler set with set_failure_handler cannot be run from here.
void record_signal(int signal_number) {
  const std::string_view thread = base::signal_safe_thread_name();
  const std::string_view message = signal_text(signal_number);
  if (const char* path = g_signal_log_path.load()) {
    LogFile log(path);
    if (log.is_open()) {
      FixedText record;
      format_record(record, unix_seconds(), thread, k_unknown_file, 0, message);
      log.write(record.view());
    }
  }
  FixedText text;
  format_failure_text(text, thread, k_unknown_file, 0, message);
  write_all(STDERR_FILENO, text.view());
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  if (!t_failing) {
    t_failing = true;
    record_signal(signal_number);
  }
  forward_signal(signal_number, info, context);
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lets the installing (main) thread record a stack overflow too.
    alignas(16) static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < k_fatal_signals.size(); ++i) {
      ::sigaction(k_fatal_signals[i], &action, &g_previous_actions[i]);
    }
  });
}

}  // namespace


void write_crash_log(const std::filesystem::path& path, const FailureInfo& failure) {
  const std::string thread = base::current_thread_name();
  const LogFile log(path.c_str());
  if (!log.is_open()) return;
  const std::uint64_t seconds = unix_seconds();
  const std::string message = base::redact_addresses(failure.message);
  std::string record;
  format_record(record, seconds, thread, failure.file, failure.line, message);
  log.write(record);
}

void print_failure(const FailureInfo& failure) {
  std::string text;
  format_failure_text(text, base::current_thread_name(), failure.file, failure.line, failure.message);
  write_all(STDERR_FILENO, text);
}

FailureHandler set_failure_handler(FailureHandler handler) {
  HandlerSlot& slot = handler_slot();
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.handler, std::move(handler));
}

void panic(std::string message, SourcePlace where) {
  fail_process(FailureInfo{std::move(message), where.file, where.line});
}

void install_crash_hook(std::filesystem::path path) {
  const std::string text = path.string();
  char* signal_path = new char[text.size() + 1];
  std::memcpy(signal_path, text.c_str(), text.size() + 1);
  g_signal_log_path.store(signal_path);

  {
    HandlerSlot& slot = handler_slot();
    std::lock_guard lock(slot.mutex);
    slot.handler = [path = std::move(path),
                    previous = std::move(slot.handler)](const FailureInfo& failure) {
      write_crash_log(path, failure);
      if (previous) previous(failure);
    };
  }
  std::set_terminate(on_terminate);
  install_signal_handlers();
}

}  // namespace montaro::runtime
