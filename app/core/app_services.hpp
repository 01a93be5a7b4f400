#pragma once
// What the application keeps in memory beside its database for as long as it runs: the HTTP
// client, the relay list, the keys this PC holds, the key upkeep's status and wake-up, and the
// document-list cache. One object per application state, so two application cores can live in
// one process; sessions made for the state share it (`server::ApiClient::app`).

#include <memory>

#include "app/keys/key_cache.hpp"
#include "app/keys/key_status.hpp"
#include "app/server/api.hpp"
#include "app/server/docs_cache.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "engine/relays.hpp"

namespace montaro::core {

struct AppServices {
  explicit AppServices(const base::Clock& clock = base::system_clock(),
                       const server::HttpSettings& http_settings = {});
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // Declared in the order they are built; the document-list cache subscribes to `writes` last.
  const std::shared_ptr<server::HttpClient> http;
  base::Guarded<engine::RelayList> relays{"relay list"};
  keys::KeyCache keys;
  keys::KeyStatusSlot key_status;  // empty until the first key upkeep round has ended
  keys::WakeSignal key_wake;       // starts the next key upkeep round at once
  server::DocsCache docs_cache;
  server::WriteSubscribers writes;
};

}  // namespace montaro::core
