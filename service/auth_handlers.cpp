// Sign-in by e-mailed code, with two-factor sign-in when the account has it.

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/try.hpp"
#include "service/crypto.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"
#include "service/detail/two_factor.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// The page recognises an e-mailed code that can't be used by "code is wrong or has expired".
constexpr const char* k_email_code_wrong =
    "That code is wrong or has expired. Check the e-mail and try again.";
constexpr const char* k_email_code_gone = "That code is wrong or has expired. Ask for a new one.";

// Addresses are kept trimmed and in lower case, so one person has one account.
Checked<std::string> normalise_email(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  std::size_t last = text.find_last_not_of(" \t\r\n");
  std::string email = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  std::size_t at = email.find('@');
  bool valid = email.size() >= 3 && email.size() <= k_max_email && at != std::string::npos &&
               at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos;
  // No spaces or control characters, C1 ones (U+0080 to U+009F) included: the address goes into
  // a console line and an outbox line.
  for (std::size_t i = 0; i < email.size(); ++i) {
    auto byte = static_cast<unsigned char>(email[i]);
    auto next = i + 1 < email.size() ? static_cast<unsigned char>(email[i + 1]) : 0;
    if (byte <= 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      valid = false;
    }
    if (byte < 0x80) email[i] = static_cast<char>(std::tolower(byte));
  }
  if (!valid) return base::fail(ApiFailure{400, "invalid_email", "That isn't an e-mail address."});
  return email;
}

std::string email_code_hash(const std::string& email, const std::string& code) {
  return sha256_hex("email-code:" + email + ":" + code);
}

// The e-mail address and code every sign-in step carries.
struct Proof {
  std::string email;
  std::string code;
};

Checked<Proof> read_proof(Context& context, const json& body) {
  MONTARO_TRY(auto email_text, text_field(body, "email", k_max_email * 2));
  MONTARO_TRY(auto code, text_field(body, "code", k_max_code));
  MONTARO_TRY(auto email, normalise_email(email_text));
  MONTARO_TRY_VOID(check_not_locked(context, email));
  MONTARO_TRY_VOID(check_email_code(context, email, code));
  return Proof{std::move(email), std::move(code)};
}

// Seconds until the address is below the limit again, or none while it is below: the limit holds
// while `most` were counted within the window, so it ends when the most-th newest leaves it.
std::optional<std::int64_t> limit_wait(Context& context, Tally what, const std::string& email,
                                       int most) {
  const std::int64_t now = context.now();
  if (context.store.tally_since(what, email, now - k_limit_window_secs) < most) return std::nullopt;
  const std::int64_t counted = context.store.tally_time(what, email, most).value_or(now);
  return std::max<std::int64_t>(1, counted + k_limit_window_secs - now);
}

// "Wait 13 minutes and try again.", the minutes rounded up so the wait is never shown short.
std::string wait_sentence(std::int64_t seconds) {
  const std::int64_t minutes = (seconds + 59) / 60;
  return "Wait " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
         " and try again.";
}

User user_for(Context& context, const std::string& email) {
  if (auto user = context.store.user_by_email(email)) return std::move(*user);
  return context.store.create_user(email);
}

}  // namespace

// Checks the e-mailed code without using it up: the sign-in may still wait for a second factor.
Check check_email_code(Context& context, const std::string& email, const std::string& code) {
  auto stored = context.store.email_code(email);
  if (!stored) {
    return base::fail(wrong_code(context, email, {400, "code_invalid", k_email_code_gone}));
  }
  bool equal = constant_time_equal(stored->code_hash, email_code_hash(email, code));
  if (context.now() >= stored->expires_at) {
    context.store.delete_email_code(email);
    return base::fail(ApiFailure{400, "code_expired", k_email_code_gone});
  }
  if (!equal) {
    ApiFailure failure = wrong_code(context, email, {400, "code_wrong", k_email_code_wrong});
    // Past the limit the code itself is gone, so guessing has to start again with a new one.
    if (failure.status == 429) context.store.delete_email_code(email);
    return base::fail(std::move(failure));
  }
  return {};
}

Check check_not_locked(Context& context, const std::string& email) {
  if (auto wait = limit_wait(context, Tally::wrong_code, email, k_max_wrong_codes)) {
    return base::fail(
        ApiFailure{429, "too_many_attempts", "Too many wrong codes. " + wait_sentence(*wait)});
  }
  return {};
}

ApiFailure wrong_code(Context& context, const std::string& email, ApiFailure failure) {
  context.store.tally(Tally::wrong_code, email, context.now());
  if (auto locked = check_not_locked(context, email); !locked) return std::move(locked).error();
  return failure;
}

json user_json(const User& user) {
  return json{{"id", user.id.value},
              {"email", user.email},
              {"name", user.name ? json(*user.name) : json(nullptr)},
              {"avatar", user.avatar ? json(*user.avatar) : json(nullptr)}};
}

json begin_totp_setup(Context& context, const User& user) {
  std::string secret = new_totp_secret();
  context.store.set_totp_pending(user.id, secret);
  return json{{"secret", secret}, {"uri", totp_uri(user.email, secret)}};
}

Answer health(Context&, const Request&, const Caller&) {
  return json{{"ok", true}, {"api_version", 1}};
}

Answer auth_start(Context& context, const Request& request, const Caller&) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto email_text, text_field(*body, "email", k_max_email * 2));
  MONTARO_TRY(auto email, normalise_email(email_text));

  // A code mailed while wrong codes lock the address could not be used: refuse before sending.
  MONTARO_TRY_VOID(check_not_locked(context, email));
  if (auto wait = limit_wait(context, Tally::code_request, email, k_max_code_requests)) {
    return refuse(429, "too_many_requests",
                  "Too many codes were sent to this address. " + wait_sentence(*wait));
  }
  const std::int64_t now = context.now();
  context.store.tally(Tally::code_request, email, now);
  // A new code replaces any earlier one.
  std::string code = random_digits(6);
  context.store.put_email_code(email, email_code_hash(email, code),
                               now + context.code_lifetime_secs);
  context.outbox.send_code(email, code);
  return json{{"expires_in_secs", context.code_lifetime_secs}};
}

Answer auth_verify(Context& context, const Request& request, const Caller&) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto device_name, text_field(*body, "device_name", k_max_name));
  MONTARO_TRY(auto endpoint_id, text_field(*body, "endpoint_id", k_max_name));
  MONTARO_TRY(auto totp, optional_text_field(*body, "totp", k_max_code));
  MONTARO_TRY(auto proof, read_proof(context, *body));

  const std::int64_t now = context.now();
  User user = user_for(context, proof.email);
  std::vector<std::string> backup_codes;
  if (user.totp_secret) {
    if (!totp) {
      return refuse(401, "totp_required", "Enter the code from your authenticator app.");
    }
    if (!check_second_factor(context.store, user, *totp, now)) {
      return base::fail(
          wrong_code(context, user.email, {400, "totp_wrong", "That two-factor code is wrong."}));
    }
  } else if (totp && user.totp_pending) {
    // Finishing the set-up that POST /v1/auth/totp began.
    auto step = match_totp(*user.totp_pending, *totp, now, -1);
    if (!step) {
      return base::fail(
          wrong_code(context, user.email, {400, "totp_wrong", "That two-factor code is wrong."}));
    }
    backup_codes = switch_totp_on(context.store, user.id, *user.totp_pending, *step);
  } else if (context.require_totp) {
    return refuse(403, "totp_setup", "Set up two-factor sign-in to continue.");
  }

  // Only now is the e-mailed code used up.
  context.store.delete_email_code(user.email);
  context.store.clear_tally(Tally::wrong_code, user.email);
  DeviceId device = context.store.device_for_sign_in(user.id, device_name, endpoint_id);
  // One session per PC: signing in again ends the PC's earlier session.
  context.store.end_device_sessions(device);
  std::string token = random_token();
  context.store.add_session(sha256_hex(token), {user.id, device}, now);
  return json{{"token", token},
              {"user", user_json(user)},
              {"device_id", device.value},
              {"backup_codes", backup_codes}};
}

Answer auth_totp(Context& context, const Request& request, const Caller&) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto proof, read_proof(context, *body));
  User user = user_for(context, proof.email);
  if (user.totp_secret) {
    return refuse(409, "totp_on", "Two-factor sign-in is already on for this account.");
  }
  return begin_totp_setup(context, user);
}

Answer auth_logout(Context& context, const Request&, const Caller& caller) {
  context.store.delete_session(caller.token_hash);
  return json::object();
}

}  // namespace montaro::service::detail
