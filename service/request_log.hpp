#pragma once
// Test mode: every request as it arrived, so tests can check the exact bytes a client sent, and a
// count of all requests, so they can check that none was sent. The session token itself is never
// kept, only whether one came.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::service {

struct RecordedRequest {
  std::string method;
  std::string target;   // path and query exactly as sent
  std::string body;     // the exact bytes
  bool bearer = false;  // an "Authorization: Bearer" header came with it
};

// Safe from any thread.
class RequestLog {
 public:
  // Without `recording` only the count is kept. With a file, each recorded request is also
  // appended to it as one JSON line {"method", "target", "body", "bearer"}.
  explicit RequestLog(bool recording, std::optional<std::filesystem::path> file = std::nullopt);

  void add(RecordedRequest request);

  // Every request since the service started, recorded or not.
  std::size_t count() const;
  // Recorded requests with this method whose target, without its query, is `path`.
  std::size_t count(std::string_view method, std::string_view path) const;
  // The recorded requests in arrival order.
  std::vector<RecordedRequest> requests() const;
  bool recording() const { return recording_; }

 private:
  const bool recording_;
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::vector<RecordedRequest> requests_;
  std::optional<std::ofstream> file_;
};

// The file the executable appends recorded requests to, in its data folder.
inline constexpr const char* k_request_file = "requests.log";

}  // namespace montaro::service
