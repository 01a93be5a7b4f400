#pragma once
// The stand-in service program as a child process on a free loopback port, for tests that talk
// to it the way the application does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace montaro::test {

// One request as the service received it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;    // the exact bytes
};

class StandInService {
 public:
  // Starts build/service/montaro-service (or `program`) with its data in `data_dir`; throws when
  // it won't start.
  explicit StandInService(std::filesystem::path data_dir, std::vector<std::string> extra_args = {},
                          std::optional<std::filesystem::path> program = std::nullopt);

  std::uint16_t port() const { return port_; }
  // https:// when it was started with "--tls-cert".
  std::string url() const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  // The newest sign-in code e-mailed to the address, empty when none was.
  std::string last_code(const std::string& email) const;
  // With "--hold-path": how many requests wait now, and letting them all go on (how many went).
  int held_requests() const;
  int release_held() const;
  // With "--hold-path": holds requests to `path` from now on (empty: none) instead.
  void hold_path(const std::string& path) const;
  // With "--record-requests": every request the service took in so far, in arrival order (a held
  // one once it goes on).
  std::vector<ReceivedRequest> received_requests() const;
  // Kills the service; its port then refuses connections.
  void stop();

 private:
  std::filesystem::path data_dir_;
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
  bool https_ = false;
};

// The targets of the PUT requests the service took, from the `from`-th request on, that start
// with `prefix` (needs "--record-requests").
std::vector<std::string> put_targets(const StandInService& service, std::string_view prefix,
                                     std::size_t from = 0);

}  // namespace montaro::test
