/*
 * Turns an error into the text a handler replies with. A signed_out code first has the session
 * token deleted and then the event sent, so the deletion has been tried before listeners hear of
 * the change.
 */
#include "app/core/user_error.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/server/request_error.hpp"

namespace montaro::core {

std::string user_error(AppState& state, base::Error error) {
  if (error.code() == server::RequestError::signed_out) {
    auto connection = state.lock_database();
    (void)delete_setting(*connection, "session_token");
    (void)state.events().emit("account-changed", "null");
  }
  return base::error_text(error);
}

base::Error user_failure(AppState& state, base::Error error) {
  return base::Error(user_error(state, std::move(error)));
}

}  // namespace montaro::core
