/*
 * Sends the service's requests for setting up two-factor sign-in and confirming it. Each call
 * wraps its arguments in a small body record, posts it through api_send and returns the decoded
 * reply or the error. The codes and the address go out exactly as given, with no trimming or
 * checking here.
 */
#include "app/server/calls.hpp"

namespace montaro::server {

namespace {

// The json_record overload next to each body fixes its key names, which are part of what the
// service expects.
struct CodeBody {
  std::string code;
};
constexpr auto json_record(const CodeBody*) {
  return json::record<CodeBody>("CodeBody", json::field("code", &CodeBody::code));
}

struct EmailCodeBody {
  std::string email;
  std::string code;
};
constexpr auto json_record(const EmailCodeBody*) {
  return json::record<EmailCodeBody>("EmailCodeBody", json::field("email", &EmailCodeBody::email),
                                     json::field("code", &EmailCodeBody::code));
}

}  // namespace

base::Result<TotpSetup> auth_totp(const ApiClient& client, std::string_view email,
                                  std::string_view code) {
  return api_send<TotpSetup>(client, Method::post, "/v1/auth/totp",
                             EmailCodeBody{std::string(email), std::string(code)});
}

base::Result<TotpSetup> post_totp_start(const ApiClient& client,
                                        const std::optional<std::string>& code) {
  // Without a code the request has no body at all, rather than an object with an empty or null
  // code.
  if (!code) return api_send<TotpSetup>(client, Method::post, "/v1/me/totp/start");
  return api_send<TotpSetup>(client, Method::post, "/v1/me/totp/start", CodeBody{*code});
}

base::Result<TotpOn> post_totp_confirm(const ApiClient& client, std::string_view code) {
  return api_send<TotpOn>(client, Method::post, "/v1/me/totp/confirm", CodeBody{std::string(code)});
}

}  // namespace montaro::server
