// Two-factor sign-in: its state, a set-up for the signed-in account, and a set-up begun at
// sign-in before any session exists. The service owns the second factor; nothing of the secret
// or the codes is kept here.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/totp_setup_view.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<TotpSetupView> setup_reply(base::Result<server::TotpSetup> setup) {
  if (!setup) return base::fail(std::move(setup).error());
  return totp_setup_view(*setup);
}

struct TotpStatusView {
  bool on = false;
  std::int64_t backups_left = 0;
};
constexpr auto json_record(const TotpStatusView*) {
  return json::record<TotpStatusView>("TotpStatusView", json::field("on", &TotpStatusView::on),
                                      json::field("backupsLeft", &TotpStatusView::backups_left));
}

base::Result<TotpStatusView> totp_status(Call& call, const NoArgs&) {
  MONTARO_TRY(auto me, server::get_me(server::session_client(*call.state)));
  return TotpStatusView{me.totp, me.totp_backups_left};
}

// The code of an authenticator already set up, when the account replaces it.
struct TotpStartArgs {
  std::optional<std::string> code;
};
constexpr auto json_record(const TotpStartArgs*) {
  return json::record<TotpStartArgs>("TotpStartArgs", json::field("code", &TotpStartArgs::code));
}

base::Result<TotpSetupView> totp_start(Call& call, const TotpStartArgs& args) {
  std::optional<std::string> sent;
  if (args.code) {
    std::string_view trimmed = base::trim_white_space(*args.code);
    if (!trimmed.empty()) sent = std::string(trimmed);
  }
  return setup_reply(server::post_totp_start(server::session_client(*call.state), sent));
}

base::Result<std::vector<std::string>> totp_confirm(Call& call, const CoreServices& services,
                                                    const CodeArgs& args) {
  MONTARO_TRY(auto on, server::post_totp_confirm(server::session_client(*call.state), args.code));
  log_activity(services, *call.state, "account", "Two-factor sign-in set up");
  return std::move(on.backup_codes);
}

base::Result<TotpSetupView> sign_in_setup(Call& call, const EmailCodeArgs& args) {
  // No session exists yet; a stored token is never sent.
  auto client = server::anonymous_client(*call.state);
  return setup_reply(server::auth_totp(client, args.email, args.code));
}

}  // namespace

void add_two_factor_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("totp_status", typed(totp_status));
  dispatcher.add("totp_start", typed(totp_start));
  dispatcher.add("totp_confirm", typed([services](Call& call, const CodeArgs& args) {
                   return totp_confirm(call, *services, args);
                 }));
  // Part of a sign-in under way: a "signed_out" answer forgets no stored session.
  dispatcher.add("sign_in_setup", typed(sign_in_setup, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
