// jfk.mp3 through the application's transcription queue to "done" with the generated speech
// model, against whisper-cli built from the same whisper.cpp tree on the same model and file, in
// one run; prints the wall-time ratio (goal <= 1.15). TRANSCRIPT_BENCH_RUNS (3) runs of each,
// the median counted. The queue runs the CPU build of the worker, the one whisper-cli matches.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/transcript_lookups.hpp"
#include "bench/bench_state.hpp"
#include "bench/bench_support.hpp"
#include "transcribe/run.hpp"
#include "transcribe/testing/test_model.hpp"

namespace montaro::bench {
namespace {

// One request from the lookup to "done", in seconds; the kept transcript is forgotten first so
// every run transcribes.
double queue_run(core::App& app, core::AppState& state, const fs::path& clip,
                 const std::string& key) {
  if (auto forgot = transcripts::forget_transcript(state, key); !forgot) {
    die("forget: " + forgot.error().full_text());
  }
  const auto start = Clock::now();
  auto first = transcripts::transcript_state(app, clip, key, std::nullopt, true);
  if (first.status != transcripts::TranscriptStatus::waiting) {
    die("the request answered " + std::string(transcripts::transcript_status_text(first.status)));
  }
  for (;;) {
    auto job = transcripts::transcript_tables(state).jobs.copy(key);
    if (!job) die("the job went away");
    if (job->transcript.status == transcripts::TranscriptStatus::done) break;
    if (job->transcript.status == transcripts::TranscriptStatus::failed) {
      die("the run failed: " + job->transcript.error.value_or(""));
    }
    // a small share of a run of seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seconds_since(start);
}

double cli_run(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  auto child = platform::start_process({.program = MONTARO_WHISPER_CLI,
                                        .arguments = args,
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::null,
                                        .error = platform::Stdio::null});
  if (!child) die(child.error().full_text());
  auto status = child->wait();
  if (!status || !status->success()) die("whisper-cli failed");
  return seconds_since(start);
}

int run() {
  const std::uint64_t runs = std::max<std::uint64_t>(1, env_number("TRANSCRIPT_BENCH_RUNS", 3));
  BenchDir dir("transcript-queue");
  const fs::path data = dir.path() / "data";
  const fs::path workers = dir.path() / "workers";
  fs::create_directories(data / "models");
  fs::create_directories(workers);
  // The CPU build only, as a file of its own: the lookup takes regular files, never links.
  fs::copy_file(MONTARO_WORKER_CPU, workers / "montaro-transcribe-cpu");
  ::setenv("MONTARO_TRANSCRIBE_DIR", workers.c_str(), 1);
  const fs::path model = transcripts::speech_model_path(data);
  transcribe::testing::write_test_model(model);
  // No voice-activity model, and a host that refuses at once, so the job's quiet fetch of it
  // costs a refused connection and both sides run without one.
  transcripts::ModelHost host = transcripts::model_host();
  host.vad.url = "http://127.0.0.1:9/vad.bin";
  host.allow_plain_http = true;
  transcripts::set_model_host_for_tests(host);

  runtime::Runtime runtime;
  core::App app(runtime);
  auto state = bench_state(data);
  app.install_state(state);
  {
    auto db = state->lock_database();
    must(core::write_setting(*db, "transcripts", "on"), "the setting");
  }
  const fs::path clip = MONTARO_JFK_MP3;
  const std::string key = media::media_cache_key(clip, std::nullopt);

  const std::vector<std::string> cli_args{"-m",   model.string(),
                                          "-f",   clip.string(),
                                          "-l",   "auto",
                                          "-bs",  "1",
                                          "-bo",  "1",
                                          "-t",   std::to_string(transcribe::decoding_threads()),
                                          "-dtw", "large.v3.turbo",
                                          "-sns", "-np"};

  std::vector<double> queued, cli;
  for (std::uint64_t i = 0; i < runs; ++i) {
    queued.push_back(queue_run(app, *state, clip, key));
    cli.push_back(cli_run(cli_args));
  }
  const double q = median_of(queued);
  const double c = median_of(cli);
  std::cout << "jfk.mp3 through the queue: " << q << " s; whisper-cli: " << c << " s; ratio "
            << q / c << " (goal <= 1.15), median of " << runs << "\n";
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
