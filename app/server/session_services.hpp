#pragma once
// What a session of the application reaches beside the wire: the HTTP client its sessions share,
// the subscribers told of its writes, and the document-list cache. The application's services
// (`core::AppServices`) are these and more; a bare session has none.

#include <memory>
#include <optional>
#include <string>

#include "app/server/api.hpp"
#include "app/server/docs_cache.hpp"
#include "base/clock.hpp"

namespace montaro::server {

struct SessionServices {
  explicit SessionServices(const base::Clock& clock = base::system_clock(),
                           const HttpSettings& http_settings = {});
  virtual ~SessionServices() = default;
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;

  // Declared in the order they are built; the document-list cache subscribes to `writes` last.
  // The application's time: whatever it stamps or compares with now reads this clock.
  const base::Clock& clock;
  const std::shared_ptr<HttpClient> http;
  // The certificates `http` trusts in place of the system's (a test run's CA); the relays of the
  // service are trusted with them too.
  const std::optional<std::string> ca_file;
  DocsCache docs_cache;
  WriteSubscribers writes;
};

}  // namespace montaro::server
