// The queue and its jobs with stand-in workers: shell scripts in the folder that
// MONTARO_TRANSCRIBE_DIR names, run as real children one job at a time.

#include "app/transcripts/queue_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/queue_watch.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_queue.hpp"
#include "base/testing/manual_timers.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts::queue_job_tests {
namespace {

namespace fs = std::filesystem;

// Clip names take a key's first letter, so this one's input is clip-a.mov and the run log tells
// the three apart.
const std::string k_key_a(64, 'a');
const std::string k_key_b(64, 'b');
const std::string k_key_c(64, 'c');

// Worker script lines.
const std::string k_info_cpu =
    "echo '{\"device\":\"CPU\",\"durationMs\":3000,\"type\":\"info\"}'\n";
// One segment from 100 to 900 with an empty word list, enough to show that worker output reaches
// the record.
const std::string k_segment =
    "echo '{\"end\":900,\"start\":100,\"text\":\" Hello\",\"type\":\"segment\",\"words\":[]}'\n";
const std::string k_done = "echo '{\"language\":\"en\",\"type\":\"done\"}'\n";

// Runs the real queue and real child processes, with time, looks, adoptions and the model host
// replaced. A test writes worker scripts, adds records, queues their keys and then reads three
// traces: the records, the run log and the emitted events. Members are initialised in declaration
// order, and later ones use earlier ones: the worker folder needs the temporary folder, and the
// application needs the shell and runtime.
class QueueJobs : public ::testing::Test {
 protected:
  QueueJobs() {
    app.install_state(t.state);
    fs::create_directories(bin);
    QueueHooks hooks;
    hooks.timers = &timers;
    // Limits the search to the folder named by the environment, so a real worker in the build tree
    // cannot run in place of a script.
    hooks.beside_program = false;
    hooks.look = [this](core::App&, std::string,
                        TranscriptShare) -> boost::asio::awaitable<SharedLook> {
      SharedLook answer;
      {
        // Looks run on the runtime's threads while the test's own thread refills the answers, so
        // both sides take the mutex around the deque.
        const std::lock_guard lock(mutex);
        ++looks;
        if (!looks_to_give.empty()) {
          answer.kind = looks_to_give.front();
          looks_to_give.pop_front();
        }
      }
      co_return answer;
    };
    hooks.adopt = [this](core::App&, std::string key,
                         TranscriptShare) -> boost::asio::awaitable<bool> {
      ++adopts;
      // When the test allows it, leaves the record as a taken transcript would: done, marked as
      // coming from another PC and without an error. A refusal leaves the record untouched.
      if (adopt_takes) {
        (void)tables().jobs.update(key, [](TranscriptJob& job) {
          job.transcript.status = TranscriptStatus::done;
          job.transcript.from_other_pc = true;
          job.transcript.error.reset();
        });
      }
      co_return adopt_takes.load();
    };
    set_queue_hooks_for_tests(hooks);
    // The voice-activity model comes from a stand-in host, missing unless a test serves it.
    ModelHost host;
    host.allow_plain_http = true;
    host.speech = {server.url() + "/speech.bin", engine::blobs::sha256_hex("x"), 1};
    host.vad = {server.url() + "/vad.bin", engine::blobs::sha256_hex(k_vad_bytes),
                k_vad_bytes.size()};
    // Everything but the voice-activity model gets a 404, and so does that model until serve_vad
    // is set. A test can thus go from a missing model to an available one without changing the
    // host.
    server.set_handler([this](const test::RecordedRequest& r) {
      if (r.target == "/vad.bin" && serve_vad) return test::ScriptedReply::with(200, k_vad_bytes);
      return test::ScriptedReply::with(404, "");
    });
    set_model_host_for_tests(host);
  }
  ~QueueJobs() override {
    // Comes first because the hooks and the server's handler capture this fixture: jobs still on
    // the runtime have to end before the hooks are put back and the members go.
    runtime.shutdown();
    reset_queue_hooks_for_tests();
    reset_model_host_for_tests();
  }

  // The build's program: `body` after a line that logs "<build> <input file name>" and " +vad"
  // when given the voice-activity model.
  void worker(bool cpu, const std::string& body) {
    // The file name alone tells the two builds apart, so a test installs either, both or neither
    // by writing these files. Every run appends to the one log, which therefore shows the order of
    // runs across jobs and builds.
    const fs::path program = bin / (cpu ? "montaro-transcribe-cpu" : "montaro-transcribe");
    const std::string build = cpu ? "cpu" : "gpu";
    // --model, the model, --input, the input, then maybe --vad and its path.
    test::put_file(program, "#!/bin/sh\necho \"" + build + " $(basename \"$4\")${6:+ +vad}\" >> '" +
                                log.string() + "'\n" + body + "\n");
    // The script is started as a program of its own, which needs the execute permission.
    fs::permissions(program, fs::perms::owner_all);
  }
  void add_job(const std::string& key, TranscriptStatus status = TranscriptStatus::waiting,
               std::optional<TranscriptShare> share = std::nullopt, bool again = false) {
    TranscriptJob job;
    // Putting a record under a key that has ended replaces it, which lets the looping tests use
    // the same key again.
    job.transcript.key = key;
    job.transcript.status = status;
    job.transcript.version = k_transcript_version;
    job.path = dir / ("clip-" + key.substr(0, 1) + ".mov");
    job.share = std::move(share);
    job.again = again;
    tables().jobs.put(std::move(job));
  }
  void queue(const std::string& key) {
    // The key goes in before the start, so the queue task has something to take when it runs.
    tables().queue.push_back(key);
    start_transcript_queue(app);
  }
  TranscriptTables& tables() { return transcript_tables(*t.state); }
  std::optional<Transcript> record(const std::string& key) {
    auto job = tables().jobs.copy(key);
    if (!job) return std::nullopt;
    return job->transcript;
  }
  std::optional<TranscriptStatus> status(const std::string& key) {
    auto r = record(key);
    if (!r) return std::nullopt;
    return r->status;
  }
  bool ended(const std::string& key) {
    auto s = status(key);
    // A key without a record counts as not ended, as do the waiting, looking and working states,
    // so a wait on this cannot pass because the record vanished.
    return s && (*s == TranscriptStatus::done || *s == TranscriptStatus::failed);
  }
  // Waits until every queued job has ended and the queue task is gone.
  bool settled() {
    return test::wait_for([&] { return tables().queue.empty() && !tables().queue_running.load(); });
  }
  // The log exists only after a first run, so an empty string means that no worker was started.
  std::string ran() { return fs::exists(log) ? test::read_file(log) : std::string(); }
  int changes_of(const std::string& key) {
    int n = 0;
    for (const auto& e : t.events->events()) {
      // The event's payload is the key as a JSON string, hence the quotes around it in the
      // comparison.
      n += e.first == "transcript-changed" && e.second == "\"" + key + "\"" ? 1 : 0;
    }
    return n;
  }

  // Declared ahead of the members and the constructor body that use it: the host's expected hash
  // and size are both worked out from these 3000 bytes.
  const std::string k_vad_bytes = std::string(3000, 'v');
  // Atomic because the test changes it while the server's handler may be reading it.
  std::atomic<bool> serve_vad = false;
  test::HttpFixture server;
  test::TestState t;
  test::TempDir dir;
  const fs::path bin = dir / "workers";
  const fs::path log = dir / "ran";
  test::EnvGuard worker_dir{"MONTARO_TRANSCRIBE_DIR", bin.string()};
  base::testing::ManualTimers timers;
  test::FakeShell shell;
  runtime::Runtime runtime{2, 2};
  core::App app{shell, runtime};

  std::mutex mutex;
  std::deque<SharedLook::Kind> looks_to_give;  // then not found
  std::atomic<int> looks = 0;
  std::atomic<int> adopts = 0;
  std::atomic<bool> adopt_takes = false;
};

TEST_F(QueueJobs, RunsQueuedKeysOneAfterTheOtherInOrderAndSkipsOnesWithoutARecord) {
  // Each run notes its start and end, so two runs side by side would interleave.
  worker(true, "echo \"end\" >> '" + log.string() + "'\n" + k_info_cpu + k_done);
  add_job(k_key_a);
  add_job(k_key_c);
  tables().queue.push_back(k_key_a);
  tables().queue.push_back(k_key_b);  // forgotten while it waited: no record
  tables().queue.push_back(k_key_c);
  start_transcript_queue(app);
  // The second start must not bring a second task. Two tasks would run a and c side by side, and
  // an "end" line would no longer follow its own run's first line.
  start_transcript_queue(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ran(), "cpu clip-a.mov\nend\ncpu clip-c.mov\nend\n");
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_EQ(status(k_key_c), TranscriptStatus::done);
  EXPECT_FALSE(record(k_key_b));
  // A key without a record is passed over before the job begins, since the job would announce a
  // change when it set the working status.
  EXPECT_EQ(changes_of(k_key_b), 0);

  // A key queued once the task has ended starts a new one.
  add_job(k_key_b);
  queue(k_key_b);
  ASSERT_TRUE(test::wait_for([&] { return ended(k_key_b); }));
  EXPECT_EQ(status(k_key_b), TranscriptStatus::done);
}

TEST_F(QueueJobs, ADoneRunKeepsTheRecordInTheCacheAndTheDeviceInTheSettings) {
  worker(false, "echo '{\"device\":\"Radeon (Vulkan)\",\"type\":\"info\"}'\n" + k_segment + k_done);
  // The CPU script would end in failure, so a run of it by mistake would show both in the log and
  // in the record's status.
  worker(true, "exit 9");
  add_job(k_key_a);
  queue(k_key_a);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ran(), "gpu clip-a.mov\n") << "a working GPU build means no CPU run";
  const Transcript r = record(k_key_a).value();
  EXPECT_EQ(r.status, TranscriptStatus::done);
  EXPECT_EQ(r.language, "en");
  ASSERT_EQ(r.segments.size(), 1u);
  // Equality covers the status too, so this also checks that the record was marked done before it
  // was written to the cache.
  EXPECT_EQ(read_cached_transcript(t.state->data_folder(), k_key_a), r);
  EXPECT_EQ(core::get_setting(*t.state, "transcripts_device"), "Radeon (Vulkan)");
  EXPECT_FALSE(tables().gpu_worker_failed.load());
  // working, info, segment, done line, done status.
  EXPECT_EQ(changes_of(k_key_a), 5);
}

TEST_F(QueueJobs, AGpuBuildFailingBeforeItsInfoIsFollowedByTheCpuBuildFromThenOn) {
  // Exits without printing an info line, which is what lets the CPU build take over. Key a runs on
  // both builds and sets the flag, so key b goes straight to the CPU build: three runs for two
  // keys.
  worker(false, "exit 3");
  worker(true, k_info_cpu + k_done);
  add_job(k_key_a);
  add_job(k_key_b);
  tables().queue.push_back(k_key_a);
  tables().queue.push_back(k_key_b);
  start_transcript_queue(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ran(), "gpu clip-a.mov\ncpu clip-a.mov\ncpu clip-b.mov\n");
  EXPECT_TRUE(tables().gpu_worker_failed.load());
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_EQ(record(k_key_a)->device, "CPU");
  // The GPU attempt's message is dropped once the CPU build finishes, so a done record carries no
  // trace of the first failure.
  EXPECT_EQ(record(k_key_a)->error, std::nullopt);
  EXPECT_EQ(status(k_key_b), TranscriptStatus::done);
  EXPECT_EQ(core::get_setting(*t.state, "transcripts_device"), "CPU");
}

TEST_F(QueueJobs, EndsFailedWithTheLastAttemptsMessage) {
  // One row gives the script body for each build and what the job should leave behind: the log,
  // the message and whether the GPU build is given up. In the third row the CPU build is installed
  // and would exit with 0, yet the log holds only the GPU run, because a failure after the info
  // line ends the job.
  struct Case {
    const char* name;
    std::optional<std::string> gpu;  // none: not installed
    std::optional<std::string> cpu;
    std::string ran;
    std::string error;
    bool gpu_failed;
  };
  const Case cases[] = {
      {"no worker anywhere", std::nullopt, std::nullopt, "",
       "Montaro's transcription helper isn't in this build.", false},
      {"the GPU build fails early and there is no CPU build", "exit 4", std::nullopt,
       "gpu clip-a.mov\n", "The transcription helper stopped (exit code: 4).", true},
      {"the GPU build fails after its info", k_info_cpu + "exit 5", "exit 0", "gpu clip-a.mov\n",
       "The transcription helper stopped (exit code: 5).", false},
      {"only the CPU build, failing", std::nullopt,
       "echo '{\"message\":\"this clip has no sound\",\"type\":\"error\"}'\nexit 1",
       "cpu clip-a.mov\n", "this clip has no sound", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the scripts of the row before, since a build counts as missing only when its file is
    // gone.
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::remove(log);
    // The flag outlives a job. Left set by the second row, it would make the third skip the GPU
    // build that it is about.
    tables().gpu_worker_failed.store(false);
    if (c.gpu) worker(false, *c.gpu);
    if (c.cpu) worker(true, *c.cpu);
    add_job(k_key_a);
    queue(k_key_a);
    ASSERT_TRUE(settled());
    EXPECT_EQ(ran(), c.ran);
    EXPECT_EQ(status(k_key_a), TranscriptStatus::failed);
    EXPECT_EQ(record(k_key_a)->error, c.error);
    EXPECT_EQ(tables().gpu_worker_failed.load(), c.gpu_failed);
    // Only a done record is written to the cache, so a failed key has nothing there to be read
    // back later.
    EXPECT_FALSE(read_cached_transcript(t.state->data_folder(), k_key_a));
  }
}

// A GPU build that is not installed is passed over and not counted as failed, so the flag stays
// clear and one installed later would still be tried.
TEST_F(QueueJobs, OnlyACpuBuildRunsWithoutMarkingTheGpuBuildFailed) {
  worker(true, k_info_cpu + k_done);
  add_job(k_key_a);
  queue(k_key_a);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ran(), "cpu clip-a.mov\n");
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_FALSE(tables().gpu_worker_failed.load());
}

TEST_F(QueueJobs, ARecordRemovedMidRunIsNotMadeAgain) {
  const fs::path go = dir / "go";
  // The script prints its info line and then polls for a file, which holds the run at a known
  // point until the test creates it.
  worker(true, k_info_cpu + "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\n" +
                   k_segment + k_done);
  add_job(k_key_a);
  queue(k_key_a);
  // The device comes from the info line, so seeing it proves that the worker is running and its
  // output is arriving.
  ASSERT_TRUE(test::wait_for([&] { return record(k_key_a) && record(k_key_a)->device; }));
  // Forgotten the only way a record goes: once it is no longer active.
  (void)tables().jobs.update(
      k_key_a, [](TranscriptJob& j) { j.transcript.status = TranscriptStatus::failed; });
  ASSERT_TRUE(tables().jobs.remove_unless_active(k_key_a));
  // Counted before the worker is let go, so the difference below holds only what was announced
  // after the removal.
  const int before = changes_of(k_key_a);
  test::put_file(go, "");
  ASSERT_TRUE(settled());
  EXPECT_FALSE(record(k_key_a));
  EXPECT_FALSE(read_cached_transcript(t.state->data_folder(), k_key_a));
  // The script did name a device. The setting stays empty because a finished run without a record
  // keeps nothing.
  EXPECT_EQ(core::get_setting(*t.state, "transcripts_device"), std::nullopt);
  // segment, done line, done status: still told.
  EXPECT_EQ(changes_of(k_key_a) - before, 3);
}

// A teammate's transcript turns up while the worker runs on: the watch, in virtual time, looks
// every 30 s after the last look ended, marks the key, and the job stops the worker.
TEST_F(QueueJobs, AWatchThatFindsATeammatesTranscriptStopsTheRun) {
  // The second round uses the same key with a refused adoption, so it also shows that nothing left
  // from the first round steers it.
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "taken" : "not taken");
    fs::remove(log);
    // With exec the sleep replaces the shell, so stopping the child stops the sleep itself and
    // leaves no process behind. At 600 seconds it cannot end by itself within the test.
    worker(true, k_info_cpu + "exec sleep 600");
    adopt_takes = takes;
    adopts = 0;
    looks = 0;
    {
      const std::lock_guard lock(mutex);
      looks_to_give = {SharedLook::Kind::not_found, SharedLook::Kind::found};
    }
    add_job(k_key_a, TranscriptStatus::waiting, TranscriptShare{server::WorkspaceId{7}, "p"});
    queue(k_key_a);
    ASSERT_TRUE(test::wait_for([&] { return record(k_key_a) && record(k_key_a)->device; }));
    // The watch has to have armed its timer before virtual time moves, or the step forward would
    // pass with nothing to fire.
    ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
    EXPECT_EQ(timers.pending().front(), k_transcript_watch_every);
    timers.advance(k_transcript_watch_every);
    // Waits for the next timer as well as the look: the watch arms again only after a look has
    // ended, and the second step forward needs that timer.
    ASSERT_TRUE(test::wait_for([&] { return looks == 1 && timers.pending().size() == 1; }));
    EXPECT_EQ(status(k_key_a), TranscriptStatus::working) << "not found: the run goes on";
    timers.advance(k_transcript_watch_every);
    ASSERT_TRUE(settled());
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(adopts, 1);
    // A mark left behind would make the next job for this key try to adopt a transcript that no
    // watch had found.
    EXPECT_FALSE(tables().found_elsewhere.contains(k_key_a));
    EXPECT_TRUE(timers.pending().empty());
    const Transcript r = record(k_key_a).value();
    if (takes) {
      EXPECT_EQ(r.status, TranscriptStatus::done);
      EXPECT_TRUE(r.from_other_pc);
      EXPECT_EQ(r.error, std::nullopt);
    } else {
      EXPECT_EQ(r.status, TranscriptStatus::failed);
      // The stopped worker's own message is what remains when the adoption is refused, since the
      // job then falls back to the result of its run.
      EXPECT_EQ(r.error, "Stopped: another PC's transcript arrived.");
    }
  }
}

TEST_F(QueueJobs, AWatchAnsweredGoneLooksNoMoreAndTheRunEndsAsItWould) {
  const fs::path go = dir / "go";
  worker(true, k_info_cpu + "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\n" + k_done);
  {
    const std::lock_guard lock(mutex);
    looks_to_give = {SharedLook::Kind::gone};
  }
  add_job(k_key_a, TranscriptStatus::waiting,
          TranscriptShare{server::WorkspaceId{7}, std::nullopt});
  queue(k_key_a);
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  timers.advance(k_transcript_watch_every);
  // The look is over while the worker still waits for its file, so the answer arrives during the
  // run and not after it.
  ASSERT_TRUE(test::wait_for([&] { return looks == 1; }));
  test::put_file(go, "");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(timers.pending().empty());
  // One timer for the whole job: the answer "gone" ended the watch, where "not found" would have
  // armed a second.
  EXPECT_EQ(timers.started(), 1);
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_EQ(adopts, 0);
}

TEST_F(QueueJobs, AJobAskedAgainOrWithoutAShareKeepsNoWatch) {
  worker(true, k_info_cpu + k_done);
  // Key a has a share but was asked for again, and key b has no share. Either is enough to go
  // without a watch, so no timer is started for the two jobs.
  add_job(k_key_a, TranscriptStatus::waiting, TranscriptShare{server::WorkspaceId{7}, std::nullopt},
          true);
  add_job(k_key_b);
  tables().queue.push_back(k_key_a);
  tables().queue.push_back(k_key_b);
  start_transcript_queue(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(timers.started(), 0);
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_EQ(status(k_key_b), TranscriptStatus::done);
}

TEST_F(QueueJobs, ALookBeforeQueueingThatTakesNothingQueuesTheKey) {
  worker(true, k_info_cpu + k_done);
  add_job(k_key_a, TranscriptStatus::looking,
          TranscriptShare{server::WorkspaceId{7}, std::nullopt});
  start_look_then_queue(app, k_key_a, TranscriptShare{server::WorkspaceId{7}, std::nullopt});
  // Waits on the record and not on the queue, which is already empty and idle while the look is
  // still under way.
  ASSERT_TRUE(test::wait_for([&] { return ended(k_key_a); }));
  EXPECT_EQ(adopts, 1);
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  EXPECT_EQ(ran(), "cpu clip-a.mov\n");

  // From here on the adoption succeeds, so key b ends from the look alone and the log still shows
  // only clip-a.
  adopt_takes = true;
  add_job(k_key_b, TranscriptStatus::looking,
          TranscriptShare{server::WorkspaceId{7}, std::nullopt});
  start_look_then_queue(app, k_key_b, TranscriptShare{server::WorkspaceId{7}, std::nullopt});
  ASSERT_TRUE(test::wait_for([&] { return adopts == 2; }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(record(k_key_b)->from_other_pc);
  EXPECT_EQ(ran(), "cpu clip-a.mov\n") << "a transcript taken from elsewhere needs no run";
}

TEST_F(QueueJobs, TheVoiceActivityModelIsFetchedQuietlyForEachBuildThatRunsWhileMissing) {
  const fs::path vad = vad_model_path_beside(speech_model_path(t.state->data_folder()));
  // Failing before its info line makes key a run on both builds, so the missing model is asked for
  // twice within one job.
  worker(false, "exit 3");
  worker(true, k_info_cpu + k_done);
  add_job(k_key_a);
  queue(k_key_a);
  ASSERT_TRUE(settled());
  // The host has none: each build asks once and runs without it, and nobody is told.
  EXPECT_EQ(ran(), "gpu clip-a.mov\ncpu clip-a.mov\n");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(status(k_key_a), TranscriptStatus::done);
  // This is a different event from the "transcript-changed" sent for a key, which the job does
  // emit.
  EXPECT_FALSE(t.events->saw("transcripts-changed"));
  EXPECT_FALSE(fs::exists(vad));

  serve_vad = true;
  add_job(k_key_b);
  add_job(k_key_c);
  tables().queue.push_back(k_key_b);
  tables().queue.push_back(k_key_c);
  start_transcript_queue(app);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ran(), "gpu clip-a.mov\ncpu clip-a.mov\ncpu clip-b.mov +vad\ncpu clip-c.mov +vad\n");
  // Two requests came from key a. The GPU build is now given up, so b and c run once each: b makes
  // the third request and c finds the file in place.
  EXPECT_EQ(server.requests().size(), 3u) << "fetched once, then in place";
  EXPECT_EQ(test::read_file(vad), k_vad_bytes);
  EXPECT_FALSE(t.events->saw("transcripts-changed"));
}

}  // namespace
}  // namespace montaro::transcripts::queue_job_tests

namespace montaro::transcripts::queue_job_tests {
namespace {

// Without a network the quiet fetch gives up at its own short connect time-out, never the host's
// longer one, and keeps the host's addresses and read time-out.
TEST(QuietFetch, CutsOnlyTheConnectTimeOut) {
  // The host override is shared by the whole process, so the comparison starts from the default
  // host.
  reset_model_host_for_tests();
  const ModelHost usual = model_host();
  const ModelHost quiet = quiet_fetch_host();
  // Checks the premise: were the usual time-out already as short as the quiet one, the next line
  // would pass without any cut.
  ASSERT_GT(usual.connect_timeout, k_quiet_fetch_connect_timeout);
  EXPECT_EQ(quiet.connect_timeout, k_quiet_fetch_connect_timeout);
  EXPECT_EQ(quiet.read_timeout, usual.read_timeout);
  EXPECT_EQ(quiet.vad.url, usual.vad.url);
  EXPECT_EQ(quiet.vad.sha256, usual.vad.sha256);
  EXPECT_EQ(quiet.vad.size, k_vad_model_size);
  EXPECT_FALSE(quiet.allow_plain_http);

  ModelHost quick = usual;
  // The shorter of the two time-outs wins, so 50 ms stays 50 ms and is not raised to 5000.
  quick.connect_timeout = std::chrono::milliseconds(50);
  set_model_host_for_tests(quick);
  EXPECT_EQ(quiet_fetch_host().connect_timeout, std::chrono::milliseconds(50));
  reset_model_host_for_tests();
}

}  // namespace
}  // namespace montaro::transcripts::queue_job_tests
