#pragma once
// Where one run's worker lines go: into the record of the run's key in the request table, each
// change announced to the windows; and whether another PC's transcript of the key arrived.

#include <string>

#include "app/transcripts/worker_runner.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::transcripts {

class JobRecordSink final : public WorkerSink {
 public:
  JobRecordSink(core::AppState& state, std::string key);
  // A key whose record is gone (forgotten meanwhile) changes nothing and is announced all the same.
  void on_event(const WorkerEvent& event) override;
  bool found_elsewhere() override;

 private:
  core::AppState& state_;
  std::string key_;
};

}  // namespace montaro::transcripts
