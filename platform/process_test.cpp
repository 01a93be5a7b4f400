/*
 * Starts real programs and checks what start_process, ChildProcess and shell_open do with their
 * streams, arguments, environment, exit status and lifetime. Most tests go through start and
 * output_of, which record a failed start or a failed exit themselves. The test of parent death
 * runs this same binary again, with a variable that turns it into a middle process before main.
 * Where a process ends in the background, the tests poll for it instead of expecting it at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Re-run as the middle process of the parent-death test: start `sleep 60`, report its pid, then
// wait to be killed. Decided before main so no test runs in that role.
const bool k_ran_as_intermediate = [] {
  // The variable is given only to the child in ChildDiesWithItsParent; an ordinary run returns
  // here and goes on to main.
  if (std::getenv("MONTARO_PROCESS_TEST_INTERMEDIATE") == nullptr) return false;
  auto sleeper = start_process({.program = "sleep", .arguments = {"60"}});
  // _exit leaves without running exit handlers; codes 3 and 4 tell a failed start from a failed
  // write.
  if (!sleeper) _exit(3);
  // The newline ends read_line in the test that holds the other end of this pipe.
  std::string line = std::to_string(sleeper->pid()) + "\n";
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(4);
  while (true) pause();
}();

// Gone, or ended and waiting for a parent (init) to reap it.
bool process_gone(int pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still answers, so its
  // state is read below.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold one, so the last one counts: in
  // "12 (a) b) Z 1" the state is two characters after it.
  auto close = all.rfind(')');
  // A stat file that can't be read any more means the process went away between the two checks.
  return close == std::string::npos || all.substr(close + 2, 1) == "Z";
}

// Reads one byte at a time, so that nothing after the newline is taken from the pipe. End of file
// or a failed read also ends the line, which may then be empty.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

ChildProcess start(ProcessOptions options) {
  auto child = start_process(options);
  // EXPECT is used because ASSERT can only stand in a function that returns void.
  EXPECT_TRUE(child.ok()) << (child ? "" : child.error().full_text());
  return std::move(child).value();
}

std::string output_of(ProcessOptions options) {
  options.output = Stdio::pipe;
  auto child = start(std::move(options));
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and a
  // wait placed first would then never return.
  auto out = read_to_end(child.stdout_pipe().get());
  EXPECT_TRUE(out.ok());
  EXPECT_TRUE(child.wait()->success());
  return out.value_or(std::string());
}

TEST(StartProcess, ReadsPipedOutput) {
  auto child =
      start({.program = "/bin/echo", .arguments = {"hello", "world"}, .output = Stdio::pipe});
  EXPECT_GT(child.pid(), 0);
  // The group's number equals the child's pid, which lets kill reach whatever the child starts in
  // that group.
  EXPECT_EQ(getpgid(child.pid()), child.pid());  // its own process group
  EXPECT_EQ(read_to_end(child.stdout_pipe().get()).value(), "hello world\n");
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(status->signal.has_value());
  EXPECT_EQ(child.wait()->code, 0);  // asking again answers the same
}

TEST(StartProcess, OnlyTheStandardStreamsPassToTheChild) {
  // Opened without close-on-exec, as a library's socket or file may be.
  const int held = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which the child is meant to have, so a lower number
  // would prove nothing.
  ASSERT_GE(held, 3);
  auto child = start({.program = "/bin/sh",
                      .arguments = {"-c", "test -e /proc/self/fd/" + std::to_string(held) +
                                              " && echo held || echo closed"},
                      .output = Stdio::pipe});
  EXPECT_EQ(read_to_end(child.stdout_pipe().get()).value(), "closed\n");
  EXPECT_EQ(child.wait()->code, 0);
  ::close(held);
}

TEST(StartProcess, ArgumentsReachTheChildVerbatim) {
  // A shell would split, expand or drop most of these, so each one that arrives whole shows that
  // no shell was in between.
  const std::vector<std::string> args = {"two words", "\"double\"",  "'single'",  "a;b",
                                         "x && y",    "$(id)",       "`id`",      "*",
                                         "",          "back\\slash", "new\nline", "caf\u00e9"};
  // printf repeats its format until the arguments run out, so every argument comes out in its own
  // brackets and the empty one shows as [].
  std::vector<std::string> printf_args = {"[%s]"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]";
  EXPECT_EQ(output_of({.program = "printf", .arguments = printf_args}), expected);
}

TEST(StartProcess, ProgramNotFoundGivesTheSystemsText) {
  TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string text;
  };
  // A bare name, a missing path, a file without execute permission and a folder; the last two both
  // give the system's permission error.
  const Case cases[] = {
      {"montaro-no-such-program", "No such file or directory"},
      {(dir / "missing").string(), "No such file or directory"},
      {(dir / "not-executable").string(), "Permission denied"},
      {dir.path().string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto child = start_process({.program = c.program});
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error().message(), "couldn't start " + c.program);
    EXPECT_EQ(child.error().causes(), std::vector<std::string>{c.text}) << c.program;
  }
}

TEST(StartProcess, RefusesNulCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs in the strings. The system takes C strings, so unrefused, "a\0b"
  // would reach the program as "a".
  const ProcessOptions cases[] = {
      {.program = "echo", .arguments = {"a\0b"s}},
      {.program = "ec\0ho"s},
      {.program = "env", .environment = {{"A", "1\0"s}}},
      {.program = "pwd", .working_folder = std::filesystem::path("/tmp\0x"s)},
  };
  for (const auto& options : cases) {
    auto child = start_process(options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().causes(),
              std::vector<std::string>{"a text given to it holds a NUL character"});
  }
}

TEST(StartProcess, WorkingFolder) {
  TempDir dir;
  // pwd prints the resolved path, so a temporary folder reached through a symbolic link has to be
  // resolved here too.
  auto real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(output_of({.program = "pwd", .working_folder = dir.path()}), real + "\n");

  auto missing = start_process({.program = "pwd", .working_folder = dir / "missing"});
  ASSERT_FALSE(missing.ok());
  // The text names the folder, so that its missing path isn't taken for a missing program.
  EXPECT_EQ(base::error_text(missing.error()), "couldn't start pwd: couldn't enter the folder " +
                                                   (dir / "missing").string() +
                                                   ": No such file or directory");
}

TEST(StartProcess, Environment) {
  // Entries apply in order, so the second A replaces the first and comes after B in the listing.
  EXPECT_EQ(output_of({.program = "/usr/bin/env",
                       .clear_environment = true,
                       .environment = {{"A", "1"}, {"B", "two words"}, {"A", "3"}}}),
            "B=two words\nA=3\n");
  test::EnvGuard extra("MONTARO_TEST_EXTRA", "present");
  auto inherited = output_of({.program = "/usr/bin/env"});
  EXPECT_NE(inherited.find("MONTARO_TEST_EXTRA=present\n"), std::string::npos);
  auto removed =
      output_of({.program = "/usr/bin/env", .environment = {{"MONTARO_TEST_EXTRA", std::nullopt}}});
  EXPECT_EQ(removed.find("MONTARO_TEST_EXTRA"), std::string::npos);
  // A PATH given to the child is where its program is looked up.
  auto child = start_process({.program = "env", .environment = {{"PATH", "/nonexistent"}}});
  // The same bare name starts with the usual PATH, so the failure shows that the child's own PATH
  // was searched.
  EXPECT_FALSE(child.ok());
}

TEST(StartProcess, PipedAndNullInput) {
  auto cat = start({.program = "cat", .input = Stdio::pipe, .output = Stdio::pipe});
  std::string text = "line one\nline two\n";
  // The text is far smaller than a pipe's buffer, so this write can't block although nobody reads
  // the output yet.
  ASSERT_EQ(write(cat.stdin_pipe().get(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // cat ends only at end of file; with this end still open, the read below would wait forever.
  cat.stdin_pipe().reset();
  EXPECT_EQ(read_to_end(cat.stdout_pipe().get()).value(), text);
  EXPECT_TRUE(cat.wait()->success());

  EXPECT_EQ(output_of({.program = "cat", .input = Stdio::null}), "");
  auto quiet = start({.program = "sh",
                      .arguments = {"-c", "echo out; echo err >&2"},
                      .output = Stdio::null,
                      .error = Stdio::pipe});
  EXPECT_EQ(read_to_end(quiet.stderr_pipe().get()).value(), "err\n");
  EXPECT_TRUE(quiet.wait()->success());
}

TEST(StartProcess, ExitCodeAndSignal) {
  auto three = start({.program = "sh", .arguments = {"-c", "exit 3"}});
  EXPECT_EQ(three.wait()->code, 3);
  EXPECT_FALSE(three.wait()->success());

  // $$ is the shell's own pid, so the shell itself dies by the signal. The code then stays unset,
  // and success() is false because an empty optional doesn't equal 0.
  auto term = start({.program = "sh", .arguments = {"-c", "kill -TERM $$"}});
  EXPECT_EQ(term.wait()->signal, SIGTERM);
  EXPECT_FALSE(term.wait()->code.has_value());
}

TEST(StartProcess, WaitWithTimeout) {
  auto sleeper = start({.program = "sleep", .arguments = {"60"}});
  auto early = sleeper.wait_for(50ms);
  ASSERT_TRUE(early.ok());
  // The call succeeded but holds no status: running out of time is not an error.
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(sleeper.kill().ok());
  // The 30 seconds are only an upper limit; the wait returns as soon as the child has ended.
  auto late = sleeper.wait_for(30s);
  ASSERT_TRUE(late.ok());
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((*late)->signal, SIGKILL);
  // The system may give a reaped pid to another process, so kill must send nothing here and still
  // succeed.
  EXPECT_TRUE(sleeper.kill().ok());  // reaped: nothing left to signal

  auto quick = start({.program = "true"});
  auto done = quick.wait_for(30s);
  ASSERT_TRUE(done.ok() && done->has_value());
  EXPECT_TRUE((*done)->success());
}

TEST(StartProcess, KillStopsTheWholeGroup) {
  // The shell puts a sleep in the background, in its own group, and prints its pid with $!.
  auto shell = start(
      {.program = "sh", .arguments = {"-c", "sleep 60 & echo $!; wait"}, .output = Stdio::pipe});
  int grandchild = std::stoi(read_line(shell.stdout_pipe().get()));
  EXPECT_FALSE(process_gone(grandchild));
  ASSERT_TRUE(shell.kill().ok());
  EXPECT_EQ(shell.wait()->signal, SIGKILL);
  // wait reaps only the shell. The sleep is no child of this process, so its end has to be polled
  // for.
  EXPECT_TRUE(test::wait_for([&] { return process_gone(grandchild); }));
}

TEST(StartProcess, DestroyingTheHandleStopsTheChild) {
  int pid = 0;
  {
    auto sleeper = start({.program = "sleep", .arguments = {"60"}});
    pid = sleeper.pid();
    EXPECT_FALSE(process_gone(pid));
  }
  // No polling here: the destructor has killed and reaped the child before the block is left.
  EXPECT_TRUE(process_gone(pid));
}

TEST(StartProcess, ChildDiesWithItsParent) {
  // In the new process the variable is seen before main, so it starts the sleeper and runs no
  // tests.
  auto intermediate = start({.program = "/proc/self/exe",
                             .environment = {{"MONTARO_PROCESS_TEST_INTERMEDIATE", "1"}},
                             .output = Stdio::pipe});
  std::string line = read_line(intermediate.stdout_pipe().get());
  // An empty line means the middle process ended without reporting a pid, and stoi would throw on
  // it.
  ASSERT_FALSE(line.empty());
  int grandchild = std::stoi(line);
  EXPECT_FALSE(process_gone(grandchild));
  ASSERT_EQ(::kill(intermediate.pid(), SIGKILL), 0);  // the intermediate alone, not its group
  EXPECT_EQ(intermediate.wait()->signal, SIGKILL);
  EXPECT_TRUE(test::wait_for([&] { return process_gone(grandchild); }));
}

TEST(StartProcess, ReleasedChildRunsOnAndIsReaped) {
  TempDir dir;
  auto marker = dir / "done";
  // The first argument after the script becomes $0, so the path needs no quoting within it. The
  // short sleep keeps the child running past the release.
  auto child = start(
      {.program = "sh", .arguments = {"-c", "sleep 0.2; echo done > \"$0\"", marker.string()}});
  // Copied first, because release sets the handle's pid to -1.
  int pid = child.pid();
  child.release();
  EXPECT_EQ(child.pid(), -1);
  EXPECT_TRUE(test::wait_for([&] { return std::filesystem::exists(marker); }));
  // Reaped in the background: no zombie is left behind.
  EXPECT_TRUE(test::wait_for([&] { return ::kill(pid, 0) != 0; }));
}

TEST(StartProcess, ManyThreadsStartingAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        // Each word is unique, such as "3-7", so output that reached the wrong reader would be
        // noticed.
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        auto child = start_process({.program = "echo", .arguments = {word}, .output = Stdio::pipe});
        // A pipe end leaking into another child would keep this read waiting.
        if (!child || read_to_end(child->stdout_pipe().get()).value_or("") != word + "\n" ||
            !child->wait()->success()) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ShellOpen, StartsTheOpenerWithThePathAndDoesNotWait) {
  TempDir dir;
  auto opener = dir / "opener";
  // The script writes its arguments, each followed by a bar, under a temporary name and then
  // renames the file, so once the .args file exists it is complete.
  test::write_file(opener,
                   "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0.args\"\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  test::EnvGuard program("MONTARO_OPEN_PROGRAM", opener.string());
  auto target = dir / "a folder; with 'quotes'";
  ASSERT_TRUE(shell_open(target).ok());
  ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(opener.string() + ".args"); }));
  // A single bar at the end shows that the path came as one argument, with its spaces, semicolon
  // and quotes.
  EXPECT_EQ(test::read_file(opener.string() + ".args"), target.string() + "|");

  test::EnvGuard missing("MONTARO_OPEN_PROGRAM", (dir / "missing").string());
  auto failed = shell_open(target);
  // Starting the opener fails at once, so this is reported even though shell_open doesn't wait.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().causes(), std::vector<std::string>{"No such file or directory"});
}

}  // namespace
}  // namespace montaro::platform
