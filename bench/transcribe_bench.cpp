// The worker's real-time factor on jfk.mp3 with the generated model, beside whisper-cli built from
// the same whisper.cpp tree on the same model and file. The "rtf" counter is seconds of work per
// second of sound.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "transcribe/run.hpp"
#include "transcribe/testing/test_model.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double k_sound_seconds = 11.0;  // jfk.mp3

const fs::path& model() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "montaro-bench-tiny-random.bin";
    montaro::transcribe::testing::write_test_model(p);
    return p;
  }();
  return path;
}

void run(const std::string& program, const std::vector<std::string>& arguments) {
  auto child = montaro::platform::start_process({.program = program,
                                                 .arguments = arguments,
                                                 .input = montaro::platform::Stdio::null,
                                                 .output = montaro::platform::Stdio::null,
                                                 .error = montaro::platform::Stdio::null});
  if (!child) throw std::runtime_error(child.error().full_text());
  auto status = child->wait();
  if (!status || !status->success()) throw std::runtime_error(program + " failed");
}

void report(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(
      k_sound_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Worker(benchmark::State& state) {
  const std::vector<std::string> args{"--model", model().string(), "--input", MONTARO_JFK_MP3};
  for (auto _ : state) run(MONTARO_WORKER_CPU, args);
  report(state);
}

void BM_WhisperCli(benchmark::State& state) {
  // The worker's decoding: language detection, greedy, best of 1, the same threads, DTW timing
  // with the same heads.
  const std::vector<std::string> args{
      "-m",   model().string(),
      "-f",   MONTARO_JFK_MP3,
      "-l",   "auto",
      "-bs",  "1",
      "-bo",  "1",
      "-t",   std::to_string(montaro::transcribe::decoding_threads()),
      "-dtw", "large.v3.turbo",
      "-sns", "-np"};
  for (auto _ : state) run(MONTARO_WHISPER_CLI, args);
  report(state);
}

BENCHMARK(BM_Worker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WhisperCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
