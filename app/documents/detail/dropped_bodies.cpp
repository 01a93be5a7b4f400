#include "app/documents/detail/dropped_bodies.hpp"

#include "app/core/app_services.hpp"
#include "base/debug_quote.hpp"
#include "base/log.hpp"

namespace montaro::documents::detail {

bool DroppedBodies::first(std::string_view where, std::string_view id) {
  std::string key(where);
  key += '\n';
  key += id;
  std::lock_guard lock(mutex_);
  return seen_.insert(std::move(key)).second;
}

namespace {

// An id is whatever the writer chose: enough of it to tell documents apart, not a flood.
constexpr std::size_t k_logged_id_bytes = 120;

}  // namespace

void log_dropped_body(core::AppServices& app, std::string_view where, std::string_view id) {
  if (!app.layer_state.get<DroppedBodies>().first(where, id)) return;
  base::log_warn("documents", "The document " + base::debug_quoted(id.substr(0, k_logged_id_bytes)) +
                                  " of " + std::string(where) +
                                  " came unsealed where only sealed ones count; it is ignored.");
}

}  // namespace montaro::documents::detail
