// How well this PC is connected: account, service, transfer engine, the last route and relays.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/server/calls.hpp"

namespace montaro::commands::detail {

namespace {

constexpr std::string_view k_keeps_trying =
    "Check this PC's internet connection; Montaro keeps trying.";
constexpr std::string_view k_server_unreachable = "Montaro can't reach its server.";
constexpr std::string_view k_not_reachable_outside =
    "Other PCs outside your network can't reach this one right now.";
constexpr std::string_view k_relay_hint =
    "This transfer used the slower route (through a relay server), because a direct connection "
    "was not possible. A VPN or a strict firewall often causes this: turning the VPN off may "
    "speed it up.";
constexpr std::string_view k_own_relay = "Montaro's own relay";
// The transfer layer's default relays are the stand-in service's, run by Montaro.
constexpr std::string_view k_public_relays = "Montaro's public relays";

// Joins the two sentences with one space, so the constant passed in has to end with its own full
// stop.
std::string problem(std::string_view first) {
  return std::string(first) + " " + std::string(k_keeps_trying);
}

// Takes the database lock itself and holds it until it returns. When there is no route to give,
// the summary's lastRoute goes out as null.
std::optional<std::string> last_route(core::AppState& state) {
  auto connection = state.lock_database();
  auto route = pulls::last_done_route(connection->db);
  if (!route) return std::nullopt;
  return std::move(*route);
}

base::Result<ConnectionSummary> connection_status(Call& call, const CoreServices& services,
                                                 const NoArgs&) {
  return connection_summary(*call.state, services);
}

}  // namespace

// Builds the summary from settings, one health request and the running engine. Signed out, no
// request is made and server_ok stays empty, which differs from false: the page gets null, and no
// problem is listed.
ConnectionSummary connection_summary(core::AppState& state, const CoreServices& services) {
  ConnectionSummary summary;
  summary.signed_in = core::get_setting(state, "session_token").has_value();
  if (summary.signed_in) {
    // Any failure, signed-out included, only shows here: nothing is forgotten or emitted.
    summary.server_ok = server::get_health(server::session_client(state)).ok();
    if (!*summary.server_ok) summary.problems.push_back(problem(k_server_unreachable));
  }
  // Only an engine that already runs is asked; a stopped one leaves both flags at their defaults
  // and adds no problem.
  if (auto engine = state.engine_if_running()) {
    summary.engine_started = true;
    // The hook may be unset. It is tested before the call, since calling an empty std::function
    // throws, and an unset hook counts as not reachable.
    summary.reachable_from_outside =
        services.engine.reachable_from_outside && services.engine.reachable_from_outside(*engine);
    if (!summary.reachable_from_outside)
      summary.problems.push_back(problem(k_not_reachable_outside));
  }
  summary.last_route = last_route(state);
  if (summary.last_route == "relay") summary.route_hint = std::string(k_relay_hint);
  std::string in_use = core::get_setting(state, "relay_urls_in_use").value_or("");
  std::string stored = core::get_setting(state, "relay_urls").value_or("");
  summary.relay = std::string(in_use.empty() ? k_public_relays : k_own_relay);
  summary.relay_restart = in_use != stored;
  summary.email = core::get_setting(state, "user_email");
  return summary;
}

void add_connection_commands(Dispatcher& dispatcher, Services services) {
  // The handler captures its own copy of the services pointer, as it runs long after this function
  // has returned.
  dispatcher.add("connection_status", typed([services](Call& call, const NoArgs& args) {
                   return connection_status(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
