/*
 * Checks thread names, the text of a crash record and the process-wide crash hook. Record tests
 * call write_crash_log directly in this process and read the log back. Hook tests crash a child on
 * purpose: the child installs the hook and fails, then the parent compares how it ended, what it
 * printed and what the log holds. Both kinds take a record apart through record_seconds, which
 * leaves only the time for the caller to judge. The log lies in a temporary folder of each test,
 * so the child's writes are visible to the parent through the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/crash_log.hpp"
#include "base/thread_name.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::runtime {
namespace {

using montaro::test::read_file;
using montaro::test::TempDir;
using ::testing::HasSubstr;
using testing::KilledBySignal;

// Splits at line feeds and drops them. A final line feed adds no empty entry, so "a\n" gives one
// line, while an unfinished last line still counts; empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs body on a new thread, named when name is not empty, and waits for it.
void on_thread(const std::string& name, const std::function<void()>& body) {
  // Capturing by reference is sound because the join below keeps name and body alive until the
  // thread has ended.
  std::thread thread([&] {
    if (!name.empty()) base::set_thread_name(name);
    body();
  });
  thread.join();
}

// How a crash by this signal ends the child. AddressSanitizer's own handler, which ours hands the
// signal on to, ends the process with status 1 instead.
std::function<bool(int)> ended_by(int signal_number) {
#if defined(__SANITIZE_ADDRESS__)
  // SIGILL and SIGABRT are left out, so they must still end the child by the signal itself in this
  // build.
  if (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE) {
    return [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; };
  }
#endif
  return KilledBySignal(signal_number);
}

// Reads the name back from the system, not from the base library's own copy. The 16 bytes hold the
// 15 that Linux allows plus the closing zero.
std::string kernel_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The seconds of a record, after checking every other field.
std::uint64_t record_seconds(const std::string& record, const std::string& rest) {
  // The version and everything from the thread name to the final line feed are compared exactly,
  // so rest must include that line feed. The seconds can't be known beforehand; they are only
  // checked to be digits and then returned.
  const std::string prefix = "unix time ";
  EXPECT_EQ(record.rfind(prefix, 0), 0U) << record;
  const std::size_t digits_end = record.find(' ', prefix.size());
  EXPECT_NE(digits_end, std::string::npos) << record;
  const std::string digits = record.substr(prefix.size(), digits_end - prefix.size());
  EXPECT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
      << record;
  EXPECT_EQ(record.substr(digits_end), " v" MONTARO_VERSION " thread " + rest) << record;
  return std::stoull(digits);
}

TEST(ThreadName, UnnamedThreadsAreMainOrUnnamed) {
  EXPECT_EQ(base::current_thread_name(), "main");
  on_thread("", [] { EXPECT_EQ(base::current_thread_name(), "unnamed"); });
}

// The full name stays readable through current_thread_name while the kernel's copy is cut at a
// character boundary. Nine "é" take 18 bytes, and seven of them (14 bytes) are kept because an
// eighth would need 16. In the last case 14 letters fit, but the two-byte "é" after them does not.
TEST(ThreadName, KernelGetsAtMostFifteenBytesOfWholeCharacters) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  const Case cases[] = {
      {"worker", "worker"},
      {"exactly-fifteen", "exactly-fifteen"},
      {"a-much-longer-thread-name", "a-much-longer-t"},
      {"ééééééééé", "ééééééé"},
      {"abcdefghijklmné", "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    on_thread(c.name, [&] {
      EXPECT_EQ(base::current_thread_name(), c.name);
      EXPECT_EQ(kernel_thread_name(), c.kernel);
    });
  }
}

class CrashRecord : public ::testing::Test {
 protected:
  // Must stay declared before log_, whose initializer uses it.
  TempDir dir_;
  std::filesystem::path log_ = dir_ / "crash.log";
};

TEST_F(CrashRecord, HoldsEveryFieldInOrderWithTheMessageRedacted) {
  // The record's time is taken between these two readings, so it has to fall within them, ends
  // included.
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  // The address in the thread name stays in the record: only the message is redacted.
  on_thread("worker 10.0.0.9", [&] {
    write_crash_log(log_, {"cannot reach 192.168.1.20:443 from [::1]:80", "app/core/x.cpp", 42});
  });
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));

  const std::string text = read_file(log_);
  ASSERT_EQ(lines_of(text).size(), 1U) << text;
  EXPECT_EQ(text.back(), '\n');
  const std::uint64_t seconds = record_seconds(
      text, "worker 10.0.0.9 at app/core/x.cpp:42: cannot reach [address] from [address]\n");
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

// A record closes its own line and adds nothing in front, so it starts cleanly after a log that
// already ends with a line feed.
TEST_F(CrashRecord, AppendsWithoutALeadingLineFeed) {
  montaro::test::write_file(log_, "earlier record\n");
  write_crash_log(log_, {"second", "a.cpp", 1});
  const std::vector<std::string> lines = lines_of(read_file(log_));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "earlier record");
  // lines_of took the line feed off, so it is put back for the exact comparison.
  record_seconds(lines[1] + "\n", "main at a.cpp:1: second\n");
}

TEST_F(CrashRecord, MessageWithoutTextEndsWithColonSpaceLineFeed) {
  write_crash_log(log_, {"", "b.cpp", 7});
  record_seconds(read_file(log_), "main at b.cpp:7: \n");
}

TEST_F(CrashRecord, MessageWithLineFeedsSpansSeveralLines) {
  // Line feeds in the message are written as they are, so one record may fill several lines and
  // the whole file is compared here, not a single line.
  write_crash_log(log_, {"first\nsecond 10.1.1.1", "c.cpp", 3});
  record_seconds(read_file(log_), "main at c.cpp:3: first\nsecond [address]\n");
}

TEST_F(CrashRecord, LogInAMissingFolderIsSkippedSilently) {
  // Opening the log creates a missing file but no missing folder, so the record is dropped and the
  // folder must still be absent afterwards.
  const std::filesystem::path missing = dir_ / "missing" / "crash.log";
  write_crash_log(missing, {"lost", "d.cpp", 4});
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

// The latch releases both writers together, to make their appends likely to overlap. Each record
// goes out as one append, so neither may overwrite or split the other.
TEST_F(CrashRecord, TwoThreadsFailingTogetherBothLeaveTheirRecord) {
  std::latch start(2);
  auto fail = [&](const std::string& name) {
    on_thread(name, [&] {
      start.arrive_and_wait();
      write_crash_log(log_, {"failed on " + name, "e.cpp", 9});
    });
  };
  std::thread alpha(fail, "alpha");
  std::thread beta(fail, "beta");
  alpha.join();
  beta.join();

  const std::vector<std::string> lines = lines_of(read_file(log_));
  ASSERT_EQ(lines.size(), 2U);
  for (const std::string name : {"alpha", "beta"}) {
    // Either thread may write first, so each record is found by its thread name and not by its
    // position.
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(" thread " + name + " ") != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << name;
    record_seconds(*line + "\n", name + " at e.cpp:9: failed on " + name + "\n");
  }
}

// Each crash runs in a forked child; the parent checks its exit, its standard error and the log.
class CrashHookDeathTest : public ::testing::Test {
 protected:
  // Called inside the child, so the limit ends with it and the test process keeps its own.
  static void no_core_dump() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  // Exactly one line proves that the abort which ends a panic or an uncaught exception was not
  // recorded as a second failure.
  std::string only_record() {
    const std::string text = read_file(log_);
    EXPECT_EQ(lines_of(text).size(), 1U) << text;
    return text;
  }

  TempDir dir_;
  std::filesystem::path log_ = dir_ / "crash.log";
};

TEST_F(CrashHookDeathTest, PanicOnANamedThreadLeavesOneRecord) {
  // The panic call must stay on the line right after this one, since its default argument reports
  // the position of the call. Standard error shows the message as given, while the log has the
  // address redacted.
  const int line = __LINE__ + 1;
  auto crash = [] { panic("cannot reach 10.0.0.7:8443 now"); };
  const std::string location = std::string(__FILE__) + ":" + std::to_string(line);
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(log_);
        on_thread("worker", crash);
      },
      KilledBySignal(SIGABRT),
      HasSubstr("thread 'worker' panicked at " + location + ":\ncannot reach 10.0.0.7:8443 now\n"));
  record_seconds(only_record(), "worker at " + location + ": cannot reach [address] now\n");
}

// Without a hook the default handler prints the failure and nothing writes a log.
TEST_F(CrashHookDeathTest, PanicWithoutAHookIsPrintedOnly) {
  EXPECT_EXIT(
      {
        no_core_dump();
        panic("plain");
      },
      KilledBySignal(SIGABRT),
      "thread 'main' panicked at [^\n]*crash_log_test.cpp:[0-9]+:\nplain\n");
  EXPECT_FALSE(std::filesystem::exists(log_));
}

// An exception that leaves a thread's function ends in std::terminate, whose handler rethrows it
// to read what(). The place of the throw is not known there, hence "unknown:0".
TEST_F(CrashHookDeathTest, UncaughtExceptionRecordsItsText) {
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(log_);
        on_thread("worker", [] { throw std::runtime_error("peer [fe80::1]:9 closed"); });
      },
      KilledBySignal(SIGABRT),
      HasSubstr("thread 'worker' panicked at unknown:0:\npeer [fe80::1]:9 closed\n"));
  record_seconds(only_record(), "worker at unknown:0: peer [address] closed\n");
}

// An int is not a std::exception, so the message stays empty: the printed text ends with a blank
// line and the record with a colon and a space.
TEST_F(CrashHookDeathTest, FailureWithoutTextEndsWithColonSpace) {
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(log_);
        on_thread("worker", [] { throw 42; });
      },
      KilledBySignal(SIGABRT), HasSubstr("thread 'worker' panicked at unknown:0:\n\n"));
  const std::string record = only_record();
  EXPECT_TRUE(record.ends_with(": \n")) << record;
  record_seconds(record, "worker at unknown:0: \n");
}

TEST_F(CrashHookDeathTest, FatalSignalsAreRecorded) {
  struct Case {
    int signal_number;
    std::string message;
  };
  const Case cases[] = {
      {SIGSEGV, "invalid memory access (SIGSEGV)"},
      {SIGBUS, "bus error (SIGBUS)"},
      {SIGFPE, "arithmetic fault (SIGFPE)"},
      {SIGILL, "illegal instruction (SIGILL)"},
      {SIGABRT, "aborted (SIGABRT)"},
  };
  for (const Case& c : cases) {
    // Records are appended, so the one from the signal before has to go or only_record would count
    // two.
    std::filesystem::remove(log_);
    EXPECT_EXIT(
        {
          no_core_dump();
          install_crash_hook(log_);
          on_thread("worker", [&] { std::raise(c.signal_number); });
        },
        ended_by(c.signal_number),
        HasSubstr("thread 'worker' panicked at unknown:0:\n" + c.message + "\n"));
    record_seconds(only_record(), "worker at unknown:0: " + c.message + "\n");
  }
}

// Here abort is called directly, not through panic, so it is the signal handler that writes the
// record. It then restores the default action and raises the signal again, which ends the child
// without a second record.
TEST_F(CrashHookDeathTest, AbortOfAnUnnamedThreadIsRecordedOnce) {
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(log_);
        on_thread("", [] { std::abort(); });
      },
      KilledBySignal(SIGABRT),
      HasSubstr("thread 'unnamed' panicked at unknown:0:\naborted (SIGABRT)\n"));
  record_seconds(only_record(), "unnamed at unknown:0: aborted (SIGABRT)\n");
}

// The handler is set before the hook is installed, because the hook takes over whichever handler
// is in place at that moment and calls it after writing the log. It receives the message
// unredacted; only the record hides the address.
TEST_F(CrashHookDeathTest, PreviousHandlerGetsTheSameFailure) {
  EXPECT_EXIT(
      {
        no_core_dump();
        set_failure_handler([](const FailureInfo& failure) {
          const std::string text = "previous: " + failure.message + " @ " + failure.file + ":" +
                                   std::to_string(failure.line) + "\n";
          std::fputs(text.c_str(), stderr);
        });
        install_crash_hook(log_);
        on_thread("worker", [] { panic("to 10.0.0.1:1", SourcePlace::current()); });
      },
      KilledBySignal(SIGABRT), "previous: to 10.0.0.1:1 @ [^\n]*crash_log_test.cpp:[0-9]+\n");
  const std::string record = only_record();
  EXPECT_NE(record.find(": to [address]\n"), std::string::npos) << record;
}

// A log that can't be opened costs the record only: the hook still goes on to the earlier handler,
// here the default one that prints.
TEST_F(CrashHookDeathTest, PreviousHandlerRunsWhenTheLogCannotBeOpened) {
  const std::filesystem::path missing = dir_ / "missing" / "crash.log";
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(missing);
        on_thread("worker", [] { panic("still told"); });
      },
      KilledBySignal(SIGABRT),
      "thread 'worker' panicked at [^\n]*crash_log_test.cpp:[0-9]+:\nstill told\n");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

// The same promise on the signal path, which doesn't use the handlers: the text goes to standard
// error whether or not the log opened.
TEST_F(CrashHookDeathTest, SignalIsStillPrintedWhenTheLogCannotBeOpened) {
  const std::filesystem::path missing = dir_ / "missing" / "crash.log";
  EXPECT_EXIT(
      {
        no_core_dump();
        install_crash_hook(missing);
        on_thread("worker", [] { std::raise(SIGSEGV); });
      },
      ended_by(SIGSEGV),
      HasSubstr("thread 'worker' panicked at unknown:0:\ninvalid memory access (SIGSEGV)\n"));
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
}  // namespace montaro::runtime
