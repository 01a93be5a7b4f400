#pragma once
// A real application state over a fresh montaro.db in its own folder, with a file-backed
// protection key and an event sink that records what was emitted.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/event_sink.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

class RecordingEvents : public core::EventSink {
 public:
  base::Status emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::string(payload_json));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool saw(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      if (e.first == name) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct TestState {
  // Every state has the same endpoint id unless told otherwise; the service takes PCs with the
  // same endpoint id for one PC.
  explicit TestState(std::optional<std::string> profile = std::nullopt,
                     std::string endpoint_id = std::string(64, 'a'));
  // Over a data folder of the test's own, as after a restart of the program; `dir` is then
  // scratch space only.
  TestState(const std::filesystem::path& folder, std::optional<std::string> profile,
            std::string endpoint_id);

  TempDir dir;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<core::AppState> state;

  void set(std::string_view key, std::string_view value);
  // The first column of the query's first row as text: "none" without a row, "not text" for
  // another type, "error" when the query fails; for comparing rows in one line.
  std::string text(const std::string& sql);

 private:
  void open(const std::filesystem::path& folder, std::optional<std::string> profile,
            std::string endpoint_id);
};

}  // namespace montaro::test
