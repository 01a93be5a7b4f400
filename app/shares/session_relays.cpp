/*
 * Picks the relays that fit the current session token and passes both to the running engine's
 * endpoint.
 */
#include "app/shares/session_relays.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/transfer_engine.hpp"
#include "app/shares/engine_start.hpp"
#include "base/log.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

void follow_session(core::AppState& state) {
  std::shared_ptr<core::TransferEngine> running = state.engine_if_running();
  engine::TransferEngine* transfer = running ? running->transfer() : nullptr;
  if (transfer == nullptr || transfer->endpoint() == nullptr) return;
  // The list is copied within this statement, so the lock is not held during the settings reads
  // and the endpoint call.
  const std::vector<std::string> in_use = state.services().relays.lock()->urls();
  const std::optional<std::string> token = core::get_setting(state, "session_token");
  std::vector<std::string> relays = chosen_relays(in_use, server::service_base_url(state), token);
  // The token is read only when relays were chosen, so this line depends on chosen_relays
  // answering with none when there is no token.
  std::string relay_token = relays.empty() ? std::string() : *token;
  if (auto used = transfer->endpoint()->use_relays(std::move(relays), std::move(relay_token)); !used)
    base::log_warn("shares", "the engine keeps its relays: " + used.error().full_text());
}

}  // namespace montaro::shares
