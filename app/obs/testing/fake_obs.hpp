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

class FakeObs final : public ObsClient {
 public:
  FakeObs() {
    answer("GetVersion", R"({"obsVersion":"30.2.0","rpcVersion":1})");
    answer("GetRecordStatus", R"({"outputActive":false,"outputDuration":0})");
    answer("GetStreamStatus", R"({"outputActive":false,"outputDuration":0})");
    answer("CreateRecordChapter", "null");
  }
  boost::asio::awaitable<base::Result<json::Value>> request(std::string type,
                                                            json::Value data) override {
    (void)data;
    std::lock_guard lock(mutex_);
    asked_.push_back(type);
    auto found = answers_.find(type);
    if (found == answers_.end() || !found->second) co_return base::fail(type + " failed: code 204");
    co_return *found->second;
  }
  // An answer of its response data; none makes the request fail.
  void answer(const std::string& type, std::optional<std::string_view> data) {
    std::lock_guard lock(mutex_);
    if (data) {
      answers_[type] = json_of(*data);
    } else {
      answers_[type] = std::nullopt;
    }
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::size_t count(std::string_view type) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& a : asked_) n += a == type;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<json::Value>> answers_;
  std::vector<std::string> asked_;
};

}  // namespace montaro::obs::testing
