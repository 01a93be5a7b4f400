#pragma once
// For tests: one OBS connection in memory. Requests are answered from a table the test fills
// (GetVersion, GetRecordStatus and GetStreamStatus answer OBS idle until told otherwise), and the
// test pushes events and ends the connection itself.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/obs/obs_link.hpp"
#include "app/obs/testing/fake_obs_client.hpp"
#include "json/parse.hpp"

namespace montaro::obs::testing {

inline json::Value json_of(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : json::Value();
}

class FakeEvents final : public ObsEventQueue {
 public:
  std::optional<ObsEvent> try_pop() override {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    ObsEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  bool ended() const override {
    std::lock_guard lock(mutex_);
    return over_ && events_.empty();
  }
  std::optional<std::string> end_reason() const override {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  void on_ready(std::function<void()> listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  void push(std::string type, std::string_view data) {
    tell([&] { events_.push_back({std::move(type), json_of(data)}); });
  }
  void end(std::optional<std::string> reason = std::nullopt) {
    tell([&] {
      over_ = true;
      reason_ = std::move(reason);
    });
  }

 private:
  void tell(const std::function<void()>& change) {
    std::function<void()> listener;
    {
      std::lock_guard lock(mutex_);
      change();
      listener = listener_;
    }
    if (listener) listener();
  }

  mutable std::mutex mutex_;
  std::deque<ObsEvent> events_;
  bool over_ = false;
  std::optional<std::string> reason_;
  std::function<void()> listener_;
};

// The connection the loop's tests script: OBS idle until told otherwise.
class FakeObs final : public FakeObsClient {
 public:
  FakeObs() {
    answer("GetVersion", R"({"obsVersion":"30.2.0","rpcVersion":1})");
    answer("GetRecordStatus", R"({"outputActive":false,"outputDuration":0})");
    answer("GetStreamStatus", R"({"outputActive":false,"outputDuration":0})");
    answer("CreateRecordChapter", "null");
  }
  using FakeObsClient::answer;
  // An answer of its response data as JSON text; none makes the request fail.
  void answer(const std::string& type, std::optional<std::string_view> data) {
    if (data) {
      FakeObsClient::answer(type, json_of(*data));
    } else {
      FakeObsClient::answer(type, base::fail(base::Error(type + " failed: code 204")));
    }
  }
  std::vector<std::string> asked() const {
    std::vector<std::string> types;
    for (const SentRequest& r : sent()) types.push_back(r.type);
    return types;
  }
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const SentRequest& r : sent()) n += r.type == type;
    return n;
  }
};

}  // namespace montaro::obs::testing
