/*
 * Links a Twitch account through the OAuth device flow. `twitch_connect` fetches a code, marks it
 * pending in the Twitch state and spawns `twitch_device_sign_in`, which polls in `wait_for_grant`
 * and then has `store_account` look up and save who signed in. The user code in the state ties
 * them together: a task asks for tokens only while it finds its own code there, so a cancel or a
 * newer connect ends it at its next wake-up. Tokens are saved before the account, because the
 * lookup needs them.
 */
#include "app/twitch/sign_in.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/twitch/twitch_api.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_http.hpp"
#include "app/twitch/twitch_replies.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "app/twitch/twitch_user.hpp"
#include "base/timer_wait.hpp"
#include "base/timers.hpp"

namespace montaro::twitch {
namespace {

namespace asio = boost::asio;

constexpr std::string_view k_device_grant = "urn:ietf:params:oauth:grant-type:device_code";

// Whether the sign-in that `user_code` names is still the pending one.
bool still_pending(core::AppState& state, const std::string& user_code) {
  TwitchState now = copy_twitch_state(state);
  // A cancel empties `device` and a newer connect puts another code there; both make this false.
  return now.device && now.device->user_code == user_code;
}

// Asks for tokens until Twitch grants them; none: the sign-in was cancelled or superseded.
asio::awaitable<std::optional<base::Status>> wait_for_grant(core::App& app, base::Timers& timers,
                                                            const SignIn& sign_in) {
  std::shared_ptr<core::AppState> state = app.state();
  // The clock comes from `timers`, like the waits, so tests can run both in virtual time.
  const auto start = timers.now();
  std::unique_ptr<base::Timer> timer = timers.make();
  const std::chrono::milliseconds interval = std::chrono::seconds(sign_in.interval_s);
  while (true) {
    // A cancelled wait means the program is stopping: no more requests.
    if (!co_await base::wait(*timer, interval) || app.runtime().stopping()) co_return std::nullopt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(timers.now() - start);
    // Whole seconds, strictly greater: with a lifetime of 1800, a wake-up at 1800.9 s still asks
    // and one at 1801 s doesn't. This comes before the pending check, so a superseded sign-in can
    // also end here; `twitch_device_sign_in` then drops its error.
    if (static_cast<std::uint64_t>(elapsed.count()) > sign_in.lifetime_s) {
      co_return base::fail("The Twitch code expired before it was entered. Connect again.");
    }
    if (!still_pending(*state, sign_in.user_code)) co_return std::nullopt;
    FormPairs pairs{{"client_id", sign_in.client_id},
                    {"scopes", ""},
                    {"device_code", sign_in.device_code},
                    {"grant_type", std::string(k_device_grant)}};
    std::string url = twitch_id_url() + "/oauth2/token";
    auto reply = co_await twitch_post_form(app, std::move(url), std::move(pairs));
    if (!reply) co_return base::fail(std::move(reply).error());
    if (reply->status == 200) {
      if (auto saved = save_twitch_tokens(*state, reply->body); !saved) {
        co_return base::fail(base::error_text(saved.error()));
      }
      // Whoever was linked before is not whose these tokens are: until the lookup names the
      // account, nothing counts as linked.
      auto connection = state->lock_database();
      for (std::string_view key : {k_twitch_user_id, k_twitch_login}) {
        if (auto forgotten = core::delete_setting(*connection, key); !forgotten) {
          co_return base::fail(base::error_text(forgotten.error()));
        }
      }
      // A present, successful status means granted. The caller tells it apart from a present
      // failure, which is shown, and from no value, which leaves the state alone.
      co_return base::Status{};
    }
    // Only the pending answer leads to another round; other refusals end the sign-in with Twitch's
    // reason.
    if (!twitch_authorization_pending(reply->body)) {
      co_return base::fail("Twitch sign-in stopped: " + twitch_refusal_reason(reply->body));
    }
  }
}

// Stores who signed in and says so in the activity list.
asio::awaitable<base::Status> store_account(core::App& app, core::AppState& state) {
  std::string path = "/helix/users";
  auto users = co_await twitch_api_get(app, std::move(path));
  if (!users) co_return base::fail(std::move(users).error());
  const TwitchUser user = read_twitch_user(*users);
  {
    // The scope releases the connection before `log_activity`, which is given the state and not
    // this connection.
    auto connection = state.lock_database();
    if (auto written = core::write_setting(*connection, k_twitch_user_id, user.id); !written) {
      co_return base::fail(base::error_text(written.error()));
    }
    if (auto written = core::write_setting(*connection, k_twitch_login, user.login); !written) {
      co_return base::fail(base::error_text(written.error()));
    }
  }
  core::log_activity(state, "clip",
                     "Connected Twitch: clips from your streams become markers on your recordings",
                     std::nullopt, std::nullopt);
  co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Expected<DeviceCode, std::string>> twitch_connect(core::App& app,
                                                                        base::Timers& timers) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::Failure<std::string>{"Montaro is still starting."};
  std::string client_id = twitch_client_id();
  if (client_id.empty()) {
    co_return base::Failure<std::string>{"Twitch isn't set up in this version of Montaro yet."};
  }
  FormPairs pairs{{"client_id", client_id}, {"scopes", ""}};
  std::string url = twitch_id_url() + "/oauth2/device";
  auto reply = co_await twitch_post_form(app, std::move(url), std::move(pairs));
  if (!reply) co_return base::Failure<std::string>{std::move(reply).error()};
  if (reply->status != 200) {
    co_return base::Failure<std::string>{"Twitch refused to start the sign-in: " +
                                         twitch_refusal_reason(reply->body)};
  }
  auto read = read_device_reply(reply->body);
  if (!read) co_return base::Failure<std::string>{std::move(read).error()};
  // Kept apart from `read`, whose device code is moved into the task below: the state and the
  // caller get only what the user has to see.
  DeviceCode shown{read->user_code, read->verification_uri};
  // Replacing `device` is what supersedes an earlier sign-in. It has to happen before the task is
  // spawned, since a task that doesn't find its code here gives up.
  update_twitch_state(*state, [&](TwitchState& s) {
    s.device = shown;
    s.error.reset();
  });
  emit_twitch_changed(state->events());
  SignIn sign_in{std::move(client_id), std::move(read->device_code), read->user_code,
                 read->interval_s, read->lifetime_s};
  // Nobody awaits the detached task, so its result reaches the user through the state. It keeps
  // references to `app` and `timers`, which must outlive it.
  asio::co_spawn(asio::make_strand(runtime::io_context(app.runtime())),
                 twitch_device_sign_in(app, timers, std::move(sign_in)), asio::detached);
  co_return shown;
}

asio::awaitable<void> twitch_device_sign_in(core::App& app, base::Timers& timers, SignIn sign_in) {
  // Held for the whole task: the command that started it is long gone.
  std::shared_ptr<core::AppState> state = app.state();
  std::optional<base::Status> outcome = co_await wait_for_grant(app, timers, sign_in);
  // The lookup's status replaces the grant's, so a failed lookup is shown as the sign-in's error
  // even though the tokens are stored.
  if (outcome && *outcome) *outcome = co_await store_account(app, *state);
  // Only the sign-in still pending may set what the status shows.
  update_twitch_state(*state, [&](TwitchState& s) {
    // No outcome leaves even a matching code in place, as when the program is stopping.
    if (!outcome || !s.device || s.device->user_code != sign_in.user_code) return;
    s.device.reset();
    if (*outcome) {
      s.error.reset();
    } else {
      s.error = base::error_text(outcome->error());
    }
  });
  emit_twitch_changed(state->events());
  // Reached on each outcome and after the state is final; the tests count these wakes to know that
  // a task has ended.
  obs::obs_tables(*state).twitch_wake.wake();
}

}  // namespace montaro::twitch
