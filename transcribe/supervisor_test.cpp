// The supervisor's retry table, driven by a fake child that dies on cue.

#include "transcribe/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"
#include "transcribe/testing/run_program.hpp"

namespace montaro::transcribe {
namespace {

namespace fs = std::filesystem;

struct PlanRun {
  testing::ProgramRun run;
  std::vector<std::string> child_arguments;  // one line per child run
  int last_child = 0;                        // the last child's process id
};

// Runs the real supervisor over fake children following the plan, one line per child.
PlanRun supervise_plan(const std::vector<std::string>& plan,
                       std::vector<std::string> arguments = {}) {
  test::TempDir folder;
  const fs::path plan_file = folder / "plan";
  std::string text;
  for (const auto& line : plan) text += line + "\n";
  test::write_file(plan_file, text);
  // An empty list stands for the usual arguments, so a case can't ask for a run with none at all.
  if (arguments.empty()) arguments = {"--model", "m.bin", "--input", "clip.mp4"};
  PlanRun out;
  out.run = testing::run_program(test::build_dir() / "transcribe_fake_worker", arguments,
                                 {{"MONTARO_FAKE_PLAN", plan_file.string()}});
  std::ifstream args(plan_file.string() + ".args");
  for (std::string line; std::getline(args, line);) out.child_arguments.push_back(line);
  // Without a readable file last_child stays 0, which the caller can tell from a real process id.
  std::ifstream(plan_file.string() + ".pid") >> out.last_child;
  return out;
}

// The expected lines are compared as whole strings, so key order and spacing count: keys stand in
// alphabetical order without spaces.
const std::string info = R"({"device":"CPU","durationMs":11000,"type":"info"})";
std::string progress(int ms) {
  return R"({"doneMs":)" + std::to_string(ms) + R"(,"type":"progress"})";
}
const std::string done_en = R"({"language":"en","type":"done"})";
// The supervisor's own done line, written when a retry was the last child; it has no language to
// give.
const std::string done_null = R"({"language":null,"type":"done"})";
std::string error(const std::string& m) { return R"({"message":")" + m + R"(","type":"error"})"; }

TEST(Supervisor, ChildArguments) {
  const Arguments args{"prog", "--start-ms", "5", "--model", "m", "--limit-ms", "9", "--start-ms",
                       "7",    "--limit-ms", "x", "--input", "i"};
  // The program path goes, and so does each start or limit with its value, even "x", which is no
  // number. Removing those four pairs leaves the model and the input.
  const Arguments base = base_child_arguments(args);
  EXPECT_EQ(base, (Arguments{"--model", "m", "--input", "i"}));
  EXPECT_EQ(child_arguments(base, 5, false, 9),
            (Arguments{"--worker", "--start-ms", "5", "--limit-ms", "9", "--model", "m", "--input",
                       "i"}));
  EXPECT_EQ(child_arguments(base, 5, false, std::nullopt),
            (Arguments{"--worker", "--start-ms", "5", "--model", "m", "--input", "i"}));
  // The retry ignores the limit of 9 and sets its own, 120000 + 1 = 120001.
  EXPECT_EQ(child_arguments(base, 120000, true, 9),
            (Arguments{"--worker", "--start-ms", "120000", "--timing", "tokens", "--limit-ms",
                       "120001", "--model", "m", "--input", "i"}));
  // A retry at the last millisecond there is stops there rather than overflowing.
  EXPECT_EQ(child_arguments(base, INT64_MAX, true, std::nullopt),
            (Arguments{"--worker", "--start-ms", "9223372036854775807", "--timing", "tokens",
                       "--limit-ms", "9223372036854775807", "--model", "m", "--input", "i"}));
}

// An option left without a value at the end of the caller's list stays without one in the child:
// it must not take the supervisor's own "--worker" or anything after it as its value.
TEST(Supervisor, ATrailingOptionWithoutAValueStaysWithoutOne) {
  // "--start-ms" is here too: left without a value, it is dropped from the base list, and the
  // child finds the supervisor's own 5.
  for (std::string_view name :
       {"--model", "--input", "--language", "--vad", "--dtw-mem", "--timing", "--start-ms"}) {
    const Arguments args{"prog", "--limit-ms", "9", std::string(name)};
    for (bool retry : {false, true}) {
      Arguments child{"prog"};
      for (auto& a : child_arguments(base_child_arguments(args), 5, retry, 9)) child.push_back(a);
      // On a retry "--timing tokens" stands before the caller's bare "--timing", and the first one
      // found counts. The options the supervisor doesn't set itself must come back without a
      // value.
      const auto expected = name == "--timing" && retry ? std::optional<std::string_view>("tokens")
                            : name == "--start-ms"      ? std::optional<std::string_view>("5")
                                                        : std::nullopt;
      EXPECT_EQ(option_value(child, name), expected) << name << " " << retry;
      EXPECT_EQ(option_value(child, "--start-ms"), "5") << name;
      // The retry's limit is its start plus one, 5 + 1 = 6; otherwise the caller's 9 is passed on.
      EXPECT_EQ(option_value(child, "--limit-ms"), retry ? "6" : "9") << name;
    }
  }
  const auto r =
      supervise_plan({"info done"}, {"--model", "m.bin", "--input", "clip.mp4", "--vad"});
  EXPECT_EQ(r.run.status.code, 0);
  EXPECT_EQ(
      r.child_arguments,
      (std::vector<std::string>{"--worker --start-ms 0 --model m.bin --input clip.mp4 --vad"}));
}

// Code 3 has its top bit clear, so it is printed in decimal. A signal is looked at first, and the
// code isn't needed then.
TEST(Supervisor, ExitStatusTexts) {
  EXPECT_EQ(exit_status_text({.code = 3, .signal = std::nullopt}), "exit code: 3");
  EXPECT_EQ(exit_status_text({.code = std::nullopt, .signal = SIGSEGV}), "signal 11 (SIGSEGV)");
  EXPECT_EQ(exit_status_text({.code = std::nullopt, .signal = SIGABRT}), "signal 6 (SIGABRT)");
}

// One child that sends done and exits with 0 ends the run at once: its four lines come through in
// order and no second child is started.
TEST(Supervisor, AHealthyChildIsForwardedOnce) {
  const auto r = supervise_plan({"info segment progress:11000 done"});
  EXPECT_EQ(r.run.status.code, 0);
  EXPECT_EQ(r.run.lines, (std::vector<std::string>{
                             info, R"({"end":2,"start":1,"text":"aé","type":"segment","words":[]})",
                             progress(11000), done_en}));
  EXPECT_EQ(r.child_arguments,
            (std::vector<std::string>{"--worker --start-ms 0 --model m.bin --input clip.mp4"}));
}

// Each case fixes the whole run: the lines sent, the exit code and each child's arguments. In the
// first, child one dies at 120000, so child two runs from 120000 to 120001 with token timing. It
// reports 240000, which is beyond its start, and its info and done are held back. Child three runs
// normally from 240000, and its done ends the run.
TEST(Supervisor, RetryTable) {
  const struct {
    const char* name;
    std::vector<std::string> plan;
    std::vector<std::string> args;
    // A second info or a retry's done must be missing here. Where done comes before exit code 5,
    // that done has already been forwarded when the exit is seen; the retry from 11000 gets no
    // further, so a done without a language follows.
    std::vector<std::string> lines;
    // 1 goes with a final error line, 0 with a final done line.
    int code;
    // Two entries mean a retry took place. The child's own error starts none, so that case has
    // one. A start of 4500 is retried with limit 4501, and the message says 4 s because the
    // milliseconds are divided as integers. With a limit of 5000 the retry's 6000 is past it, so
    // no third child runs.
    std::vector<std::string> children;
  } cases[] = {
      {"a death without a message retries from the last progress, then goes on",
       {"info progress:120000 signal:11", "info progress:240000 done", "info progress:300000 done"},
       {},
       {info, progress(120000), progress(240000), progress(300000), done_en},
       0,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4",
        "--worker --start-ms 120000 --timing tokens --limit-ms 120001 --model m.bin --input "
        "clip.mp4",
        "--worker --start-ms 240000 --model m.bin --input clip.mp4"}},
      {"a second death at the same place ends the run",
       {"info progress:120000 signal:11", "info signal:11"},
       {},
       {info, progress(120000), error("transcribing stopped at 120 s (signal 11 (SIGSEGV))")},
       1,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4",
        "--worker --start-ms 120000 --timing tokens --limit-ms 120001 --model m.bin --input "
        "clip.mp4"}},
      {"a child that exits non-zero without a message counts as a death",
       {"info exit:7", "exit:9"},
       {},
       {info, error("transcribing stopped at 0 s (exit code: 9)")},
       1,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4",
        "--worker --start-ms 0 --timing tokens --limit-ms 1 --model m.bin --input clip.mp4"}},
      {"done then a non-zero exit gives a second done without a language",
       {"info progress:11000 done exit:5", "info done"},
       {},
       {info, progress(11000), done_en, done_null},
       0,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4",
        "--worker --start-ms 11000 --timing tokens --limit-ms 11001 --model m.bin --input "
        "clip.mp4"}},
      {"a child's own error is reported once, at the end",
       {"info progress:5000 error:the_speech_model_didn't_start exit:1"},
       {},
       {info, progress(5000), error("the speech model didn't start")},
       1,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4"}},
      {"an error of the re-run is reported",
       {"info signal:9", "error:transcribing_failed exit:1"},
       {},
       {info, error("transcribing failed")},
       1,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4",
        "--worker --start-ms 0 --timing tokens --limit-ms 1 --model m.bin --input clip.mp4"}},
      {"death before the info line twice leaves only the error line",
       {"signal:6", "signal:6"},
       {"--input", "clip.mp4", "--start-ms", "4500", "--model", "m.bin"},
       {error("transcribing stopped at 4 s (signal 6 (SIGABRT))")},
       1,
       {"--worker --start-ms 4500 --input clip.mp4 --model m.bin",
        "--worker --start-ms 4500 --timing tokens --limit-ms 4501 --input clip.mp4 --model m.bin"}},
      {"a re-run that reaches the limit ends with a done line of its own",
       {"info signal:11", "info progress:6000 done"},
       {"--model", "m.bin", "--limit-ms", "5000", "--input", "clip.mp4"},
       {info, progress(6000), done_null},
       0,
       {"--worker --start-ms 0 --limit-ms 5000 --model m.bin --input clip.mp4",
        "--worker --start-ms 0 --timing tokens --limit-ms 1 --model m.bin --input clip.mp4"}},
      {"--start-ms and --limit-ms given twice are all replaced",
       {"info progress:3000 done"},
       {"--start-ms", "1000", "--limit-ms", "9000", "--model", "m.bin", "--start-ms", "2",
        "--input", "clip.mp4", "--limit-ms", "3"},
       {info, progress(3000), done_en},
       0,
       {"--worker --start-ms 1000 --limit-ms 9000 --model m.bin --input clip.mp4"}},
      {"lines that are not JSON are dropped, other values forwarded normalised",
       {"garbage info info segment done"},
       {},
       {info, R"({"end":2,"start":1,"text":"aé","type":"segment","words":[]})", done_en},
       0,
       {"--worker --start-ms 0 --model m.bin --input clip.mp4"}},
  };
  for (const auto& c : cases) {
    const auto r = supervise_plan(c.plan, c.args);
    EXPECT_EQ(r.run.lines, c.lines) << c.name;
    EXPECT_EQ(r.run.status.code, c.code) << c.name;
    EXPECT_EQ(r.child_arguments, c.children) << c.name;
  }
}

TEST(Supervisor, AStartMsThatIsNoNumberCountsAsZero) {
  // None of these parses as a whole number, not even "12a" with its leading digits. The start
  // falls back to 0, and the bad limit is left out altogether.
  for (const char* value : {"+", "-", "12a"}) {
    const auto r =
        supervise_plan({"info done"}, {"--model", "m", "--start-ms", value, "--limit-ms", "x"});
    EXPECT_EQ(r.child_arguments, (std::vector<std::string>{"--worker --start-ms 0 --model m"}))
        << value;
  }
}

// The child stays alive after its bad bytes, so reading can't end by itself: read_lines must fail
// on the line, and supervise must kill the child before reporting.
TEST(Supervisor, BadTextFromTheChildEndsTheRunAndTheChild) {
  const auto r = supervise_plan({"info badutf8 hang"});
  EXPECT_EQ(r.run.status.code, 1);
  EXPECT_EQ(r.run.lines,
            (std::vector<std::string>{info, error("stream did not contain valid UTF-8")}));
  // Signal 0 to process id 0 would reach the test's own group and succeed, so a missing id has to
  // stop the test first.
  ASSERT_GT(r.last_child, 0);
  // The hanging child must not outlive the supervisor.
  EXPECT_TRUE(test::wait_for([&] { return ::kill(r.last_child, 0) != 0; }));
}

}  // namespace
}  // namespace montaro::transcribe

namespace montaro::transcribe {
namespace {

TEST(Supervisor, TheChildEndsWithItsSupervisor) {
  test::TempDir folder;
  const auto plan = folder / "plan";
  test::write_file(plan, "info hang\n");
  auto supervisor =
      platform::start_process({.program = (test::build_dir() / "transcribe_fake_worker").string(),
                               .arguments = {"--model", "m"},
                               .environment = {{"MONTARO_FAKE_PLAN", plan.string()}},
                               .output = platform::Stdio::null,
                               .error = platform::Stdio::null});
  ASSERT_TRUE(supervisor);
  int child = 0;
  // The file may not be there yet or may still be empty; child then stays 0 and the check is
  // repeated.
  ASSERT_TRUE(test::wait_for([&] {
    std::ifstream(plan.string() + ".pid") >> child;
    return child > 0;
  }));
  // SIGKILL can't be caught, so the supervisor gets no chance to kill the child itself. What is
  // tested is kill_with_parent in supervise.
  ASSERT_EQ(::kill(supervisor->pid(), SIGKILL), 0);
  ASSERT_TRUE(supervisor->wait());
  // Signal 0 sends nothing and fails once the process id is gone.
  EXPECT_TRUE(test::wait_for([&] { return ::kill(child, 0) != 0; }));
}

}  // namespace
}  // namespace montaro::transcribe
