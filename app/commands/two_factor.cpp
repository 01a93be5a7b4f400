// Two-factor sign-in: its state, a set-up for the signed-in account, and a set-up begun at
// sign-in before any session exists. The service owns the second factor; nothing of the secret
// or the codes is kept here.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/totp_setup_view.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/json/writer.hpp"
#include "app/server/calls.hpp"
#include "base/utf8.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<std::string> setup_reply(base::Result<server::TotpSetup> setup) {
  if (!setup) return base::fail(std::move(setup).error());
  auto view = totp_setup_view(*setup);
  if (!view) return base::fail(std::move(view).error());
  return to_json(*view);
}

base::Result<std::string> totp_status(Call& call) {
  auto me = server::get_me(server::session_client(*call.state));
  if (!me) return base::fail(std::move(me).error());
  json::Writer out;
  out.begin_object();
  out.key("on");
  out.boolean(me->totp);
  out.key("backupsLeft");
  out.integer(me->totp_backups_left);
  out.end_object();
  return out.take();
}

base::Result<std::string> totp_start(Call& call) {
  auto code = call.args.optional<std::string>("code");
  if (!code) return base::fail(std::move(code).error());
  std::optional<std::string> sent;
  if (*code) {
    std::string_view trimmed = base::trim_white_space(**code);
    if (!trimmed.empty()) sent = std::string(trimmed);
  }
  return setup_reply(server::post_totp_start(server::session_client(*call.state), sent));
}

base::Result<std::string> totp_confirm(Call& call, const CoreServices& services) {
  auto code = call.args.required<std::string>("code");
  if (!code) return base::fail(std::move(code).error());
  auto on = server::post_totp_confirm(server::session_client(*call.state), *code);
  if (!on) return base::fail(std::move(on).error());
  log_activity(services, *call.state, "account", "Two-factor sign-in set up");
  return json::to_json(on->backup_codes);
}

base::Result<std::string> sign_in_setup(Call& call) {
  auto email = call.args.required<std::string>("email");
  if (!email) return base::fail(std::move(email).error());
  auto code = call.args.required<std::string>("code");
  if (!code) return base::fail(std::move(code).error());
  // No session exists yet; a stored token is never sent.
  auto client = server::anonymous_client(*call.state);
  return setup_reply(server::auth_totp(client, *email, *code));
}

}  // namespace

void add_two_factor_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("totp_status", {totp_status});
  dispatcher.add("totp_start", {totp_start});
  dispatcher.add("totp_confirm",
                 {[services](Call& call) { return totp_confirm(call, *services); }});
  // Part of a sign-in under way: a "signed_out" answer forgets no stored session.
  dispatcher.add("sign_in_setup", {sign_in_setup, ErrorReply::error_text});
}

}  // namespace montaro::commands::detail
