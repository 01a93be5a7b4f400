// montaro-service: the stand-in Montaro service for development and tests.

#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string_view>

#include "base/port.hpp"
#include "service/service.hpp"

namespace {

// Printed with exit status 2 for an unknown option, an option without its value, or a missing
// --data.
constexpr const char* k_usage =
    "usage: montaro-service --data DIR [--port PORT] [--require-totp] [--code-lifetime SECS]\n"
    "       [--record-requests] [--relay-url URL]... [--without-key-endpoints]\n"
    "       [--without-review-listing] [--without-device-doc-rule]\n"
    "       [--hold-path PATH] [--fail-request 'METHOD PATH STATUS']...\n"
    "       [--tls-cert FILE --tls-key FILE]\n"
    "  --tls-cert and --tls-key serve HTTPS (every endpoint, the relay's too) with that PEM\n"
    "  certificate chain and key; without them the service speaks plain HTTP.\n";

}  // namespace

// Reads the options, opens the service and runs it until it stops. The exit status is 2 for a bad
// command line, 1 when the service can't be opened and 0 otherwise.
int main(int argc, char** argv) {
  // Ends with the program that started it, even when that one is killed.
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, its death signal would never come. The process
  // then has a new parent id, so a changed id means it should end now.
  if (getppid() != parent) return 0;

  montaro::service::ServiceOptions options;
  options.console = &std::cout;
  options.stop_on_signals = true;
  bool have_data = false;
  // Options with a value take the next argument by moving i on. When the value is missing, as in a
  // trailing "--port", the test on argc fails and the argument falls through to the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
      have_data = true;
    } else if (arg == "--port" && i + 1 < argc) {
      auto port = montaro::base::parse_port(argv[++i]);
      if (!port) {
        std::cerr << "montaro-service: the port must be a number from 0 to 65535\n";
        return 2;
      }
      options.port = *port;
    } else if (arg == "--code-lifetime" && i + 1 < argc) {
      std::string_view text = argv[++i];
      std::int64_t seconds = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // The whole text must be a number: "30s" parses as 30 but stops at the "s" and is refused,
      // as are an empty text, an overflow and a negative value. 0 is allowed.
      if (error != std::errc() || end != text.data() + text.size() || seconds < 0) {
        std::cerr << "montaro-service: the code lifetime is a number of seconds\n";
        return 2;
      }
      options.code_lifetime_secs = seconds;
    } else if (arg == "--require-totp") {
      options.require_totp = true;
    } else if (arg == "--record-requests") {
      options.record_requests = true;
    } else if (arg == "--without-key-endpoints") {
      options.key_endpoints = false;
    } else if (arg == "--without-review-listing") {
      options.review_listing = false;
    } else if (arg == "--without-device-doc-rule") {
      options.device_doc_rule = false;
    } else if (arg == "--hold-path" && i + 1 < argc) {
      options.hold_path = argv[++i];
    } else if (arg == "--fail-request" && i + 1 < argc) {
      // May be given several times and each one is kept, as with --relay-url; for the other
      // options with a value the last one wins.
      options.fail_requests.emplace_back(argv[++i]);
    } else if (arg == "--tls-cert" && i + 1 < argc) {
      options.tls_cert = argv[++i];
    } else if (arg == "--tls-key" && i + 1 < argc) {
      options.tls_key = argv[++i];
    } else if (arg == "--relay-url" && i + 1 < argc) {
      options.relay_urls.emplace_back(argv[++i]);
    } else {
      std::cerr << k_usage;
      return 2;
    }
  }
  if (!have_data) {
    std::cerr << k_usage;
    return 2;
  }

  // SIGINT and SIGTERM are taken by the service's own signal handling.
  auto service = montaro::service::Service::open(std::move(options));
  if (!service) {
    std::cerr << "montaro-service: " << service.error().full_text() << "\n";
    return 1;
  }
  // Asks the service for its port and flushes the line at once, so a program that started this one
  // can read it from a pipe before run() takes over the thread.
  std::cout << "listening on 127.0.0.1:" << (*service)->port() << std::endl;
  (*service)->run();
  return 0;
}
