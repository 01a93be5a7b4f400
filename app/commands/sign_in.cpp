// This PC's session with the service: the service address of a development profile, sign-in by
// e-mailed code (with two-factor when the account asks) and sign-out.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::commands::detail {

namespace {

constexpr std::string_view k_own_server_only =
    "This copy of Montaro always uses Montaro's own server.";
constexpr std::string_view k_scheme_needed = "The server address starts with http:// or https://";

std::string normalise_server_url(std::string_view url) {
  std::string_view text = base::trim_white_space(url);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

struct ServerUrlArgs {
  std::string url;
};
constexpr auto json_record(const ServerUrlArgs*) {
  return json::record<ServerUrlArgs>("ServerUrlArgs", json::field("url", &ServerUrlArgs::url));
}

base::Result<Done> set_server_url(Call& call, const ServerUrlArgs& args) {
  core::AppState& state = *call.state;
  if (!state.profile()) return base::fail(std::string(k_own_server_only));
  std::string address = normalise_server_url(args.url);
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return base::fail(std::string(k_scheme_needed));
  }
  MONTARO_TRY_VOID(
      server::get_health(server::new_api_client(state.shared_services(), address, std::nullopt)));
  {
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(core::write_setting(*connection, "server_url", address));
    // The session belongs to the old service; a failure to forget it is of no consequence here.
    (void)core::delete_setting(*connection, "session_token");
  }
  emit_account_changed(state);
  return Done{};
}

base::Result<std::uint64_t> sign_in_start(Call& call, const EmailArgs& args) {
  // A stored token is never sent with the sign-in calls.
  auto client = server::anonymous_client(*call.state);
  return server::auth_start(client, args.email);
}

// The identity of the new session, with the key reset when another account signs in, in one
// transaction: a failure half-way leaves the previous identity whole, never the new token beside
// the old account's keys.
// Answers whether the previous account's keys were dropped.
base::Result<bool> store_session(core::AppState& state, const CoreServices& services,
                                 const server::Session& session) {
  auto connection = state.lock_database();
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(connection->db));
  MONTARO_TRY(auto previous, core::read_setting(*connection, "user_email"));
  bool reset = previous && *previous != session.user.email;
  if (reset && services.keys.forget_all_keys) {
    MONTARO_TRY_VOID(services.keys.forget_all_keys(state, *connection));
  }
  const std::pair<std::string_view, std::string> rows[] = {
      {"user_id", std::to_string(session.user.id.value)},
      {"session_token", session.token},
      {"user_email", session.user.email},
      {"user_name", session.user.name.value_or("")},
      {"server_device_id", std::to_string(session.device_id.value)},
  };
  for (const auto& [key, value] : rows) {
    MONTARO_TRY_VOID(core::write_setting(*connection, key, value));
  }
  MONTARO_TRY_VOID(transaction.commit());
  return reset;
}

// Answers the backup codes of the new session.
base::Result<std::vector<std::string>> start_session(core::AppState& state,
                                                     const CoreServices& services,
                                                     const std::string& email,
                                                     const std::string& code,
                                                     const std::optional<std::string>& totp) {
  server::VerifyBody body{email, code, core::this_pc_name(state), state.endpoint_id(),
                          std::nullopt};
  if (totp && !base::trim_white_space(*totp).empty()) body.totp = *totp;
  auto client = server::anonymous_client(state);
  MONTARO_TRY(auto session, server::auth_verify(client, body));
  MONTARO_TRY(auto reset, store_session(state, services, session));
  if (reset && services.keys.clear_key_cache) services.keys.clear_key_cache(state);
  emit_account_changed(state);

  // Signed in from here on: what follows only brings this PC up to date and cannot fail it.
  log_activity(services, state, "signin", "Signed in as " + session.user.email);
  if (services.engine.follow_session) services.engine.follow_session(state);
  if (services.keys.wake_key_upkeep) services.keys.wake_key_upkeep(state);
  return std::move(session.backup_codes);
}

// The workspaces whose activity sign-in publishes; none when the list can't be read.
std::vector<server::WorkspaceId> workspaces_to_publish(core::AppState& state) {
  std::vector<server::WorkspaceId> ids;
  if (auto workspaces = server::get_workspaces(server::session_client(state)); workspaces) {
    for (const server::Workspace& workspace : *workspaces) ids.push_back(workspace.id);
  }
  return ids;
}

// The service requests and the database run on the blocking pool; the shares' announcing is
// awaited between them.
boost::asio::awaitable<base::Result<std::vector<std::string>>> finish_sign_in(
    core::App& app, core::AppState& state, const CoreServices& services, const std::string& email,
    const std::string& code, const std::optional<std::string>& totp) {
  auto start = [&] { return start_session(state, services, email, code, totp); };
  auto codes = co_await runtime::spawn_blocking(app.runtime(), start);
  if (!codes) co_return base::fail(std::move(codes).error());
  if (services.shares.announce_all_shares) co_await services.shares.announce_all_shares(state);
  auto listed = [&] { return workspaces_to_publish(state); };
  const std::vector<server::WorkspaceId> workspaces =
      co_await runtime::spawn_blocking(app.runtime(), listed);
  for (const server::WorkspaceId workspace : workspaces) {
    if (services.activity.publish_activity)
      co_await services.activity.publish_activity(app, state, workspace);
  }
  co_return std::move(codes);
}

// The e-mailed code, and the authenticator's when the account has two-factor sign-in.
struct SignInVerifyArgs {
  std::string email;
  std::string code;
  std::optional<std::string> totp;
};
constexpr auto json_record(const SignInVerifyArgs*) {
  using A = SignInVerifyArgs;
  return json::record<A>("SignInVerifyArgs", json::field("email", &A::email),
                         json::field("code", &A::code), json::field("totp", &A::totp));
}

boost::asio::awaitable<base::Result<std::vector<std::string>>> sign_in_verify(
    Call& call, const CoreServices& services, const SignInVerifyArgs& args) {
  return finish_sign_in(call.app, *call.state, services, args.email, args.code, args.totp);
}

base::Result<Done> sign_out(Call& call, const NoArgs&) {
  core::AppState& state = *call.state;
  // This PC signs out whatever the service says, reachable or not.
  (void)server::auth_logout(server::session_client(state));
  {
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(core::delete_setting(*connection, "session_token"));
  }
  emit_account_changed(state);
  return Done{};
}

}  // namespace

void add_sign_in_commands(Dispatcher& dispatcher, Services services) {
  // A "signed_out" answer here is reported like any other and forgets nothing.
  dispatcher.add("set_server_url", typed(set_server_url, ErrorReply::error_text));
  dispatcher.add("sign_in_start", typed(sign_in_start, ErrorReply::error_text));
  dispatcher.add("sign_in_verify", typed(
                                       [services](Call& call, const SignInVerifyArgs& args) {
                                         return sign_in_verify(call, *services, args);
                                       },
                                       ErrorReply::error_text));
  dispatcher.add("sign_out", typed(sign_out, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
