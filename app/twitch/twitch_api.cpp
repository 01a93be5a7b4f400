/*
 * Sends one authenticated GET to Twitch and turns whatever comes back into either parsed JSON or a
 * sentence that can be shown as it is. The tokens live in the settings and are read again on each
 * pass, so a renewal hands its result to the retry by storing it, not by returning it. A first 401
 * leads through the renewal and back to the GET; a second one ends the call. Renewals take turns
 * on the token lock in the shared Twitch state, so calls refused together spend the refresh token
 * once.
 */
#include "app/twitch/twitch_api.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/server/api.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_http.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/error.hpp"
#include "json/parse.hpp"

namespace montaro::twitch {
namespace {

constexpr std::string_view k_sign_in_expired =
    "The Twitch sign-in expired (after 30 days unused). Connect Twitch again.";
// Used when a token that has just been renewed is refused as well.
constexpr std::string_view k_not_accepted =
    "Twitch didn't accept the sign-in. Connect Twitch again.";

using Outcome = base::Expected<json::Value, std::string>;
using Renewal = base::Expected<void, std::string>;

base::Failure<std::string> refuse(std::string text) { return {std::move(text)}; }

// Renews the tokens after Twitch refused `refused`, unless another call already did while this
// one waited for the lock.
boost::asio::awaitable<Renewal> renew_tokens(core::App& app, core::AppState& state,
                                             const std::string& refused) {
  // The lock stays held across the request below, so a waiting call goes on only when the new
  // tokens are stored or the renewal has failed.
  base::AsyncMutex& token_lock = twitch_tables(state).token_lock;
  co_await token_lock.async_lock(boost::asio::use_awaitable);
  base::AsyncMutex::Guard held(token_lock);

  // Read again under the lock: if four calls were refused with A and the first stored B, the other
  // three find B here, differing from A, and return without a request.
  auto access = core::get_setting(state, k_twitch_access);
  if (access && *access != refused) co_return Renewal();
  auto refresh = core::get_setting(state, k_twitch_refresh);
  if (!refresh) co_return refuse(std::string(k_connect_again));

  FormPairs form;
  form.emplace_back("client_id", twitch_client_id());
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", *refresh);
  auto reply = co_await twitch_post_form(app, twitch_id_url() + "/oauth2/token", std::move(form));
  // No reply says nothing about the refresh token, so it stays stored and a later call can try it
  // again.
  if (!reply) co_return refuse(std::move(reply.error()));
  if (reply->status == 200) {
    if (auto st = save_twitch_tokens(state, reply->body); !st) {
      co_return refuse(base::error_text(st.error()));
    }
    co_return Renewal();
  }
  if (reply->status == 400 || reply->status == 401) {
    {
      // Without the stored refresh token, the next refused call stops at "Connect Twitch again."
      // instead of sending it once more. The block releases the database before the coroutine
      // returns.
      auto connection = state.lock_database();
      (void)core::delete_setting(*connection, k_twitch_refresh);
    }
    co_return refuse("The Twitch sign-in expired (after 30 days unused). Connect Twitch again.");
  }
  // Other statuses, such as 500, keep the refresh token.
  co_return refuse("Twitch has a problem right now (it answered " + std::to_string(reply->status) +
                   "). Montaro will try again in a minute.");
}

// A body that failed while being read is reported before any parsing, so a truncated reply isn't
// mistaken for bad JSON.
Outcome read_body(const TwitchGetReply& reply, const std::string& url) {
  if (reply.body_error) return refuse(*reply.body_error);
  auto parsed = json::parse(reply.body);
  if (!parsed) return refuse(base::error_text(server::decode_error(url, parsed.error())));
  return std::move(parsed).value();
}

}  // namespace

boost::asio::awaitable<Outcome> twitch_api_get(core::App& app, std::string path) {
  std::shared_ptr<core::AppState> state = app.state();
  // The loop has no bound of its own: the second 401 ends it, so a call makes at most two GETs.
  for (int attempt = 1;; ++attempt) {
    auto access = core::get_setting(*state, k_twitch_access);
    if (!access) co_return refuse(std::string(k_connect_first));
    std::string url = twitch_api_url() + path;
    auto reply = co_await twitch_http_get(app, url, twitch_client_id(), *access);
    if (!reply) co_return refuse(std::move(reply.error()));
    switch (reply->status) {
      case 200:
        co_return read_body(*reply, url);
      case 401:
        if (attempt > 1) {
          co_return refuse(std::string(k_not_accepted));
        }
        if (auto renewed = co_await renew_tokens(app, *state, *access); !renewed) {
          co_return refuse(std::move(renewed.error()));
        }
        // Goes to the next pass of the loop, which reads the renewed token.
        continue;
      case 429:
        co_return refuse(std::string(k_slow_down));
      default:
        // Names the path alone, without the base address. A 204 ends here too, since only 200
        // counts as success.
        co_return refuse("Twitch answered " + std::to_string(reply->status) + " to " + path + ".");
    }
  }
}

}  // namespace montaro::twitch
