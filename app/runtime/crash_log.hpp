#pragma once
// Fatal failures of any thread: thread names, the crash record, and the process-wide hook that
// writes one record per failure to the crash log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace montaro::runtime {

// What a fatal failure tells about itself.
struct FailureInfo {
  std::string message;  // empty when the failure carries no text
  std::string file;
  std::uint_least32_t line = 0;
};

using FailureHandler = std::function<void(const FailureInfo&)>;

// Where a call came from. In place of std::source_location, whose libstdc++ form needs a builtin
// that clang 14 lacks; these two builtins both compilers have.
struct SourcePlace {
  const char* file = "unknown";
  std::uint_least32_t line = 0;
  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE()) {
    return {file, static_cast<std::uint_least32_t>(line)};
  }
};


// Appends one record for the calling thread:
// "unix time <secs> v<version> thread <name> at <file>:<line>: <redacted message>\n".
// A log that cannot be opened or written loses the record silently.
void write_crash_log(const std::filesystem::path& path, const FailureInfo& failure);

// "thread '<name>' panicked at <file>:<line>:\n<message>\n" on standard error: the handler in
// place until another is set.
void print_failure(const FailureInfo& failure);

// Replaces the process-wide handler of fatal failures; answers the one it replaced.
FailureHandler set_failure_handler(FailureHandler handler);

// Ends the process for a fault the program cannot go on from: the handler is told the message
// and the caller's position, then the process aborts.
[[noreturn]] void panic(std::string message, SourcePlace where = SourcePlace::current());

// From here on every fatal failure of any thread appends a record to the log at path and is then
// handed to the handler that was in place before. Besides panic() this covers std::terminate
// (an uncaught exception: its what() when it is a std::exception, else no text) and the signals
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Neither of the latter two knows a source position,
// so their records say "unknown:0". A signal is recorded with async-signal-safe code only and
// then handed to the signal disposition that was in place before. Called once, at start-up.
void install_crash_hook(std::filesystem::path path);

}  // namespace montaro::runtime
