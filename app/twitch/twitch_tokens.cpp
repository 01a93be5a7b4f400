/*
 * Writes a reply's tokens to the settings table and works out from that same table whether an
 * account is linked, with no separate flag to keep in step.
 */
#include "app/twitch/twitch_tokens.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/twitch/twitch_replies.hpp"

namespace montaro::twitch {

base::Status save_twitch_tokens(core::AppState& state, const json::Value& reply) {
  auto connection = state.lock_database();
  auto tokens = read_token_reply(reply);
  if (!tokens) return base::fail(base::Error(tokens.error()));
  // Two statements, not one transaction: a new access token stays even when the second fails.
  if (auto st = core::write_setting(*connection, k_twitch_access, tokens->access_token); !st) {
    return st;
  }
  // A reply without a refresh token leaves the stored one as it was, so a linked account stays
  // linked.
  if (tokens->refresh_token) {
    return core::write_setting(*connection, k_twitch_refresh, *tokens->refresh_token);
  }
  return {};
}

bool twitch_account_linked(core::AppState& state) {
  return core::get_setting(state, k_twitch_refresh).has_value() &&
         core::get_setting(state, k_twitch_user_id).has_value();
}

}  // namespace montaro::twitch
