/*
 * Counts every request and, when recording, keeps it in memory and optionally in a file, all under
 * one mutex.
 */
#include "service/request_log.hpp"

#include <nlohmann/json.hpp>

namespace montaro::service {

RequestLog::RequestLog(bool recording, std::optional<std::filesystem::path> file)
    : recording_(recording) {
  // Appending keeps the lines of earlier runs; binary mode leaves the line ends alone.
  if (recording_ && file) file_.emplace(*file, std::ios::app | std::ios::binary);
}

void RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (!recording_) return;
  if (file_ && *file_) {
    // A body may hold invalid UTF-8, on which dump would throw; the file gets replacement
    // characters while memory keeps the exact bytes.
    nlohmann::json line{{"method", request.method},
                        {"target", request.target},
                        {"body", request.body},
                        {"bearer", request.bearer}};
    *file_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
           << std::flush;
  }
  // Moved last, because the file line above still reads it.
  requests_.push_back(std::move(request));
}

std::size_t RequestLog::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t RequestLog::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const RecordedRequest& request : requests_) {
    std::string_view target(request.target);
    target = target.substr(0, target.find('?'));
    if (request.method == method && target == path) ++n;
  }
  return n;
}

std::vector<RecordedRequest> RequestLog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace montaro::service
