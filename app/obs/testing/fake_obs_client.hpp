#pragma once
// An OBS connection for tests: answers each request type as scripted (the same answer every
// time unless a queue of answers is given) and keeps every request it was sent, in order.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/obs/obs_link.hpp"
#include "json/value.hpp"

namespace montaro::obs::testing {

struct SentRequest {
  std::string type;
  std::string data;  // compact JSON
  bool operator==(const SentRequest&) const = default;
};

class FakeObsClient : public ObsClient {
 public:
  // Every later request of `type` gets this answer.
  void answer(const std::string& type, base::Result<json::Value> reply) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(type, std::move(reply));
  }
  // The next request of `type` gets this answer, before any lasting one.
  void answer_once(const std::string& type, base::Result<json::Value> reply) {
    std::lock_guard lock(mutex_);
    once_[type].push_back(std::move(reply));
  }
  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  boost::asio::awaitable<base::Result<json::Value>> request(std::string type,
                                                            json::Value data) override {
    base::Result<json::Value> reply = json::Value();
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({type, data.dump()});
      if (auto queued = once_.find(type); queued != once_.end() && !queued->second.empty()) {
        reply = std::move(queued->second.front());
        queued->second.pop_front();
      } else if (auto lasting = answers_.find(type); lasting != answers_.end()) {
        reply = lasting->second;
      } else {
        reply = base::fail(base::Error(type + " failed: code 204 unknown request"));
      }
    }
    co_return reply;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, base::Result<json::Value>> answers_;
  std::map<std::string, std::deque<base::Result<json::Value>>> once_;
  std::vector<SentRequest> sent_;
};

}  // namespace montaro::obs::testing
