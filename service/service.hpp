#pragma once
// The stand-in Montaro service: the /v1 HTTP(S) JSON API on 127.0.0.1 with its SQLite store, for
// development and tests. Sign-in codes go to the console and to "outbox.log" in the data folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "service/clock.hpp"
#include "service/request_log.hpp"

namespace montaro::service {

struct ServiceOptions {
  std::filesystem::path data_dir;  // holds "service.db" and "outbox.log"; made when missing
  std::uint16_t port = 0;          // 0 picks a free port
  Clock now = system_now;
  std::ostream* console = nullptr;  // where e-mailed codes are shown; none keeps them in the file
  bool stop_on_signals = false;     // SIGINT and SIGTERM end `run`
  bool require_totp = false;        // accounts without two-factor sign-in must set it up
  std::int64_t code_lifetime_secs = 600;  // how long an e-mailed sign-in code stays valid
  // Test mode: keeps every request (see `RequestLog`) and appends it to "requests.log".
  bool record_requests = false;
  // How long a poll of the change feed waits for a change before it answers that there is none;
  // under the 45 s a client allows the request.
  std::chrono::milliseconds feed_hold = std::chrono::seconds(30);
  std::vector<std::string> relay_urls;  // the relays GET /v1/relays offers, in this order
  // False plays a service from before end-to-end keys: every key endpoint answers a bare 404.
  bool key_endpoints = true;
  // False plays a service from before review notes: GET /v1/workspaces/{ws}/reviews answers a
  // bare 404.
  bool review_listing = true;
  // False plays a service that lets any member write or delete the documents named for another
  // PC, for tests of what the program itself does about such writes.
  bool device_doc_rule = true;
  // Test mode: requests for this path (query left out) wait until "POST /test/release" lets them
  // go; "GET /test/held" answers {"held": N}. Neither exists without it.
  std::optional<std::string> hold_path;
  // Test mode: each "METHOD PATH STATUS" (a path segment "*" matching any) answers that status
  // with no body, changing nothing, as a service without the endpoint would.
  std::vector<std::string> fail_requests;
  // Both set: every endpoint, the relay's too, is served over HTTPS with this certificate chain
  // and key (PEM files); neither: plain HTTP, for this PC only.
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
};

class Service {
 public:
  // Opens the store and binds the listener; nothing is served until `run`.
  static base::Result<std::unique_ptr<Service>> open(ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::uint16_t port() const;
  // Serves on the calling thread until `stop` (or a signal when asked for).
  void run();
  // Safe from any thread, also before `run`.
  void stop();
  // Counts every request; records them only with `record_requests`.
  const RequestLog& request_log() const;

  struct Impl;

 private:
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The file the e-mailed codes are appended to, one line each: "code for EMAIL: CODE".
inline constexpr const char* k_outbox_file = "outbox.log";

}  // namespace montaro::service
