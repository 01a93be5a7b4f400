// The signed-in account: its record, its PCs and two-factor set-up.

#include <charconv>

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"
#include "service/detail/two_factor.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Empty text counts as blank too, since the search then finds nothing.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Ids in paths are decimal, optionally negative, without leading zeros or anything else.
std::optional<std::int64_t> parse_id(const std::string& text) {
  // from_chars stops at the first character it can't use, so "12x" parses as 12 but leaves the end
  // unreached and is refused. A leading plus sign, a space or a value beyond 64 bits is refused as
  // well.
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  std::string_view digits = text.front() == '-' ? std::string_view(text).substr(1) : text;
  // Gives each positive id a single spelling: "0" and "-7" pass, "007" and "-07" don't.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  return value;
}

Answer get_me(Context& context, const Request&, const Caller& caller) {
  User user = context.store.user(caller.user);
  json devices = json::array();
  for (const Device& device : context.store.devices(caller.user)) {
    devices.push_back(
        json{{"id", device.id.value}, {"name", device.name}, {"endpoint_id", device.endpoint_id}});
  }
  // "totp" turns true only once a secret is confirmed; a set-up still waiting for its code doesn't
  // count.
  return json{{"user", user_json(user)},
              {"device_id", caller.device.value},
              {"devices", std::move(devices)},
              {"totp", user.totp_secret.has_value()},
              {"totp_backups_left", context.store.backup_codes_left(user.id)}};
}

Answer device_signout(Context& context, const Request& request, const Caller& caller) {
  auto id = parse_id(request.segments.at(3));
  // Segment 3 is the id in /v1/me/devices/{}/signout. The deletion is limited to the caller's
  // account, so a malformed id and someone else's PC both end in the same 404.
  if (!id || !context.store.delete_device(caller.user, DeviceId{*id})) {
    return refuse(404, "not_found", "There is no such PC on this account.");
  }
  context.feed.note_mine(caller.user);
  return json::object();
}

Answer totp_start(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request, /*optional=*/true));
  std::optional<std::string> code;
  if (body) {
    MONTARO_TRY(auto given, optional_text_field(*body, "code", k_max_code));
    // A blank code is treated as none, so the user is asked for one and no wrong attempt is
    // recorded.
    if (given && !blank(*given)) code = std::move(given);
  }
  User user = context.store.user(caller.user);
  // A new phone or new backup codes: the current authenticator or a backup code proves it is
  // the account's owner asking.
  if (user.totp_secret) {
    if (!code) return refuse(401, "totp_required", "Enter the code from your authenticator app.");
    // The lock is checked before the code, so that even a correct code is refused while the
    // account is locked.
    MONTARO_TRY_VOID(check_not_locked(context, user.email));
    if (!check_second_factor(context.store, user, *code, context.now())) {
      return base::fail(
          wrong_code(context, user.email, {400, "totp_wrong", "That two-factor code is wrong."}));
    }
  }
  return begin_totp_setup(context, user);
}

Answer totp_confirm(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto code, text_field(*body, "code", k_max_code));
  User user = context.store.user(caller.user);
  if (!user.totp_pending) {
    return refuse(409, "no_totp_setup", "Start setting up two-factor sign-in first.");
  }
  MONTARO_TRY_VOID(check_not_locked(context, user.email));
  // The code is matched against the pending secret, not one already in force: it proves that the
  // new authenticator is set up before switch_totp_on puts that secret to use. The matched step is
  // passed along with it.
  auto step = match_totp(*user.totp_pending, code, context.now(), -1);
  if (!step) {
    return base::fail(
        wrong_code(context, user.email, {400, "totp_wrong", "That two-factor code is wrong."}));
  }
  json codes = switch_totp_on(context.store, user.id, *user.totp_pending, *step);
  context.feed.note_mine(user.id);
  return json{{"backup_codes", std::move(codes)}};
}

}  // namespace montaro::service::detail
