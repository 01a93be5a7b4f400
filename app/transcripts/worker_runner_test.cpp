// Worker runs with a stand-in worker: shell scripts that print what the worker might and end in
// the ways it might, run as real children through the runner.

#include "app/transcripts/worker_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include "tests/support/test_support.hpp"

namespace montaro::transcripts::worker_runner_tests {
namespace {

namespace fs = std::filesystem;
using Kind = WorkerOutcome::Kind;

// Keeps each event as a short text; reports the clip found elsewhere once told to, or at the
// first "info" when `overtake_at_info` is set.
class RecordingSink : public WorkerSink {
 public:
  // Events may arrive on a runtime thread while the test reads them on its own, so the list is
  // touched only under the mutex.
  void on_event(const WorkerEvent& event) override {
    const std::lock_guard lock(mutex_);
    if (auto* info = std::get_if<WorkerInfo>(&event)) {
      events_.push_back("info " + info->device.value_or("-"));
      // The flag rises while the info event is being handled, so the next call of
      // found_elsewhere() answers true without any timer in the test.
      if (overtake_at_info) found = true;
    } else if (auto* segment = std::get_if<WorkerSegmentLine>(&event)) {
      events_.push_back("segment " + segment->object.find("text")->as_string());
    } else if (auto* progress = std::get_if<WorkerProgress>(&event)) {
      events_.push_back("progress " + std::to_string(progress->done_ms));
    } else if (auto* done = std::get_if<WorkerDone>(&event)) {
      events_.push_back("done " + done->language.value_or("-"));
    } else {
      // The text of an error line is not kept here; the tests read it from the outcome's message
      // instead.
      events_.push_back("error");
    }
  }
  bool found_elsewhere() override {
    // Counted without the mutex, which is why `checks` and `found` are atomics.
    ++checks;
    return found;
  }
  std::vector<std::string> events() {
    // Returns a copy made under the lock, so the caller can compare it after the lock is released.
    const std::lock_guard lock(mutex_);
    return events_;
  }

  std::atomic<bool> found = false;
  std::atomic<bool> overtake_at_info = false;
  std::atomic<int> checks = 0;

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The members' order matters. `program` is built from `dir`, and destruction runs backwards, so
// the runtime goes before the folder its workers use is removed.
class WorkerRun : public ::testing::Test {
 protected:
  void script(const std::string& body) {
    test::put_file(program, "#!/bin/sh\n" + body + "\n");
    // The mode is replaced as a whole, which gives the script the execute bit it needs to be
    // started directly. A test that wants another mode sets it afterwards.
    fs::permissions(program, fs::perms::owner_all);
  }
  WorkerOutcome run(std::optional<fs::path> vad = std::nullopt) {
    // Both the model folder and the clip's name hold a space, so a command line split at spaces
    // would show up as extra arguments.
    WorkerRunRequest request{program, dir / "model dir" / "ggml.bin", std::move(vad),
                             dir / "clip one.mov"};
    // Blocks the test's thread until the worker's run has ended, so each outcome is final when it
    // is compared.
    return runtime::wait_for_coroutine(runtime,
                                       run_transcribe_worker(runtime, std::move(request), sink));
  }

  test::TempDir dir;
  const fs::path program = dir / "montaro-transcribe";
  runtime::Runtime runtime{2, 2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(WorkerRun, GivesTheModelTheInputAndTheVadModelAsArguments) {
  const fs::path args = dir / "args";
  // The script writes each argument on its own line, then reports done. An argument broken at its
  // space would take two lines in the file.
  script("printf '%s\\n' \"$@\" > '" + args.string() + "'\necho '{\"type\":\"done\"}'");
  const std::string model = (dir / "model dir" / "ggml.bin").string();
  const std::string input = (dir / "clip one.mov").string();
  // Without a VAD model the option is left out altogether, not passed with an empty value. The
  // second run's ">" empties the file first, so its arguments don't follow the old ones.
  EXPECT_EQ(run().kind, Kind::finished);
  EXPECT_EQ(test::read_file(args), "--model\n" + model + "\n--input\n" + input + "\n");
  EXPECT_EQ(run(dir / "vad.bin").kind, Kind::finished);
  EXPECT_EQ(test::read_file(args), "--model\n" + model + "\n--input\n" + input + "\n--vad\n" +
                                       (dir / "vad.bin").string() + "\n");
}

// An outcome is `finished` only with both a done line and exit code 0. Any other end is `failed`
// once an info line has come and `failed_before_info` otherwise. The message is that of the last
// error line, or a description of how the process ended when there is none.
TEST_F(WorkerRun, TurnsEachScriptedEndIntoItsOutcome) {
  const std::string info = "echo '{\"device\":\"CPU\",\"durationMs\":9000,\"type\":\"info\"}'\n";
  const std::string fail = "echo '{\"message\":\"this clip has no sound\",\"type\":\"error\"}'\n";
  struct Case {
    const char* name;
    std::string body;
    Kind kind;
    std::string message;
  };
  // The first case shows that an error line alone doesn't fail a run: done and exit 0 follow, so
  // the message is empty. In the flood cases `exec` makes `yes` or `tr` the child itself, so its
  // SIGPIPE is seen as a signal; a shell waiting for it would usually turn that into exit code 141
  // (128 + 13).
  const Case cases[] = {
      {"error, done, exit 0", info + fail + "echo '{\"type\":\"done\"}'\nexit 0", Kind::finished,
       ""},
      {"exit 0 without done", "exit 0", Kind::failed_before_info,
       "The transcription helper stopped (exit code: 0)."},
      {"info, exit 0 without done", info + "exit 0", Kind::failed,
       "The transcription helper stopped (exit code: 0)."},
      {"done, then exit 1", info + "echo '{\"type\":\"done\"}'\nexit 1", Kind::failed,
       "The transcription helper stopped (exit code: 1)."},
      {"an error line, exit 1", fail + "exit 1", Kind::failed_before_info,
       "this clip has no sound"},
      {"an error after info", info + fail + "exit 1", Kind::failed, "this clip has no sound"},
      {"an error without message clears the one before",
       fail + "echo '{\"type\":\"error\"}'\nexit 1", Kind::failed_before_info,
       "The transcription helper stopped (exit code: 1)."},
      {"killed by a signal", info + "kill -SEGV $$", Kind::failed,
       "The transcription helper stopped (SIGSEGV)."},
      {"exit 3", "exit 3", Kind::failed_before_info,
       "The transcription helper stopped (exit code: 3)."},
      // Reading ends at the bad line; the pipe is closed, so the flood ends with the writer.
      {"a bad line, then a flood", "printf '\\377\\n'\nexec yes '{\"type\":\"done\"}'",
       Kind::failed_before_info, "The transcription helper stopped (SIGPIPE)."},
      {"a line past the cap, never ended", "exec tr '\\000' a < /dev/zero",
       Kind::failed_before_info, "The transcription helper stopped (SIGPIPE)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use one program file and one sink. run() has returned before the next script
    // overwrites the file, and the events pile up in the sink, so only the outcome is compared.
    script(c.body);
    const WorkerOutcome outcome = run();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST_F(WorkerRun, HandsOnEveryKnownLineAndSkipsTheRest) {
  // printf repeats its format for each argument, giving one line apiece. The first four are no
  // JSON, an empty line, an array and an unknown type, and none of them may reach the sink or end
  // the reading.
  script(
      "printf '%s\\n' 'garbage' '' '[1]' '{\"type\":\"other\"}' "
      "'{\"device\":\"GPU (Vulkan)\",\"durationMs\":9000,\"type\":\"info\"}' "
      "'{\"end\":2000,\"start\":1000,\"text\":\"Hello\",\"type\":\"segment\",\"words\":[]}'\n"
      "printf '{\"doneMs\":5000,\"type\":\"progress\"}\\r\\n'\n"
      "printf '{\"language\":\"en\",\"type\":\"done\"}'");  // no line feed at the end
  // This also proves that the unended last line is read: if it were dropped, exit 0 without done
  // would give `failed`. The progress line ends in CR LF and must be understood as well.
  EXPECT_EQ(run().kind, Kind::finished);
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"info GPU (Vulkan)", "segment Hello",
                                                      "progress 5000", "done en"}));
  EXPECT_GE(sink->checks.load(), 1) << "the first stop check comes at once";
}

TEST_F(WorkerRun, AProgramThatCannotStartFailsBeforeInfoWithTheSystemsText) {
  EXPECT_EQ(run().kind, Kind::failed_before_info);  // nothing written at `program` yet
  // A second run, because the first one's outcome was used up by the check of its kind; the file
  // is still absent, so it fails the same way.
  EXPECT_EQ(run().message,
            "The transcription helper didn't start: No such file or directory (os error 2)");
  test::put_file(program, "#!/bin/sh\nexit 0\n");
  // The file now exists but has no execute bit for anyone, which the system refuses even to root,
  // so the result doesn't depend on who runs the test.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  const WorkerOutcome outcome = run();
  EXPECT_EQ(outcome.kind, Kind::failed_before_info);
  EXPECT_EQ(outcome.message,
            "The transcription helper didn't start: Permission denied (os error 13)");
}

// The clip's transcript arrives from another PC while the worker runs on silently: the run ends at
// its next stop check and the worker is gone.
TEST_F(WorkerRun, AStopForATranscriptFromElsewhereEndsTheWorker) {
  const fs::path pid_file = dir / "pid";
  // `exec` keeps the process number that `$$` wrote, so the file names the sleeping process
  // itself. Ten minutes of sleep leave the stop as the only way for the run to end soon.
  script("echo $$ > '" + pid_file.string() +
         "'\necho '{\"device\":\"CPU\",\"type\":\"info\"}'\nexec sleep 600");
  sink->overtake_at_info = true;
  const WorkerOutcome outcome = run();
  // Not `failed_before_info`, since the info line that triggers the stop was already handed on.
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_EQ(outcome.message, "Stopped: another PC's transcript arrived.");
  const int pid = std::stoi(test::read_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH also shows that the
  // child was reaped, because a zombie would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(sink->events(), std::vector<std::string>{"info CPU"});
}

// Quitting drops a run still going: its worker is killed before the pools are joined.
TEST_F(WorkerRun, QuittingKillsARunningWorker) {
  const fs::path pid_file = dir / "pid";
  script("echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
  auto strand = boost::asio::make_strand(runtime::io_context(runtime));
  // The coroutine reads `this` through the lambda object, so the lambda is kept in a named local
  // that outlives the shutdown below.
  auto caller = [this]() -> boost::asio::awaitable<void> {
    auto running = run_transcribe_worker(
        runtime, WorkerRunRequest{program, dir / "model", std::nullopt, dir / "clip"}, sink);
    (void)co_await std::move(running);
  };
  // Started detached, so the test's thread stays free to call shutdown() while the run is still
  // waiting for its worker.
  boost::asio::co_spawn(strand, caller(), boost::asio::detached);
  // The shell creates the file before echo fills it, and std::stoi throws on an empty text, so the
  // size is awaited too.
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const int pid = std::stoi(test::read_file(pid_file));
  // Shows that the worker is alive first; otherwise the check after the shutdown would prove
  // nothing.
  EXPECT_EQ(::kill(pid, 0), 0);
  runtime.shutdown();
  // Asked without waiting, so the worker must be killed and reaped by the time shutdown() returns.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace montaro::transcripts::worker_runner_tests
