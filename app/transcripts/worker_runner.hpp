#pragma once
// One run of the speech worker for one media file: started as a child from an argument vector,
// its output lines turned into events for the job, stopped when another PC's transcript of the
// clip arrived, and answered with how it ended.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/media/child_run.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/worker_lines.hpp"

namespace montaro::transcripts {

// How often the run looks whether another PC's transcript arrived, the first time at once.
inline constexpr std::chrono::milliseconds k_worker_stop_check{500};

inline constexpr std::string_view k_worker_not_started =
    "The transcription helper didn't start: {}";
inline constexpr std::string_view k_worker_no_output = "no output";
inline constexpr std::string_view k_worker_stopped = "The transcription helper stopped ({}).";
inline constexpr std::string_view k_worker_overtaken = "Stopped: another PC's transcript arrived.";
// Never shown: the caller went away or the program quits.
inline constexpr std::string_view k_worker_dropped = "the run was dropped";

struct WorkerOutcome {
  enum class Kind {
    finished,            // "done" was read and the worker exited with 0
    failed_before_info,  // the worker never told its device: the caller may try the other build
    failed,
  };
  Kind kind = Kind::finished;
  std::string message;  // empty when finished

  static WorkerOutcome finished() { return {}; }
  static WorkerOutcome failed_before_info(std::string text) {
    return {Kind::failed_before_info, std::move(text)};
  }
  static WorkerOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
};

struct WorkerRunRequest {
  std::filesystem::path program;
  std::filesystem::path model;
  std::optional<std::filesystem::path> vad;
  std::filesystem::path input;
};

// Where a run's events go: the job's record and the page's change event. Called on the blocking
// pool's thread that reads the worker, one call at a time; error lines stay with the runner.
class WorkerSink {
 public:
  virtual ~WorkerSink() = default;
  virtual void on_event(const WorkerEvent& event) = 0;
  // True once the clip's transcript came from another PC: the run stops.
  virtual bool found_elsewhere() = 0;
};

// The worker's arguments after the program: --model, --input and, with a vad model, --vad.
std::vector<std::string> worker_arguments(const WorkerRunRequest& request);

// The blocking run; `stop` ends it (the worker killed) when the caller goes or the program quits.
WorkerOutcome run_worker_blocking(const WorkerRunRequest& request, WorkerSink& sink,
                                  const media::RunStop& stop);

// The run on the blocking pool, awaited inside the caller's task; dropping it kills the worker.
boost::asio::awaitable<WorkerOutcome> run_transcribe_worker(runtime::Runtime& runtime,
                                                            WorkerRunRequest request,
                                                            std::shared_ptr<WorkerSink> sink);

}  // namespace montaro::transcripts
