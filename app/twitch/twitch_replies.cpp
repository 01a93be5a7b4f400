/*
 * Turns the id service's JSON into plain reply structs in two steps. `reply_members` first lifts
 * the named members out as raw JSON; `text_member` and `whole_seconds` then narrow each one or
 * report it absent. The readers fill gaps with defaults and fail only without a device code or an
 * access token.
 */
#include "app/twitch/twitch_replies.hpp"

#include <algorithm>

namespace montaro::twitch {

namespace {

// On failure each member of the empty M is a null value, which the narrowing helpers treat as
// absent, so callers need no separate path.
template <class M>
M reply_members(const json::Value& body) {
  // A reply that is no object, or repeats a member, tells us nothing we can trust.
  auto read = json::read_value<M>(body);
  return read ? std::move(read).value() : M{};
}

std::optional<std::string> text_member(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.as_string();
}

// Negative, fractional and quoted numbers count as absent and get the caller's default; a whole
// number too large is cut to 86400 instead.
std::optional<std::uint64_t> whole_seconds(const json::Value& v) {
  if (v.kind() != json::Value::Kind::unsigned_integer) return std::nullopt;
  return std::min(v.as_uint(), k_twitch_longest_wait_s);
}

}  // namespace

base::Expected<DeviceCodeReply, std::string> read_device_reply(const json::Value& body) {
  auto m = reply_members<DeviceReplyMembers>(body);
  auto code = text_member(m.device_code);
  if (!code) return base::Failure<std::string>{"Twitch didn't send a code."};
  DeviceCodeReply out;
  out.device_code = std::move(*code);
  out.user_code = text_member(m.user_code).value_or("");
  out.verification_uri =
      text_member(m.verification_uri).value_or(std::string(k_twitch_activate_url));
  // At least one second, so an interval of 0 can't make the polling spin. The lifetime has no such
  // floor: 0 stays 0.
  out.interval_s =
      std::max<std::uint64_t>(whole_seconds(m.interval).value_or(k_twitch_default_interval_s), 1);
  out.lifetime_s = whole_seconds(m.expires_in).value_or(k_twitch_default_code_life_s);
  return out;
}

base::Expected<TokenReply, std::string> read_token_reply(const json::Value& body) {
  auto m = reply_members<TokenReplyMembers>(body);
  auto access = text_member(m.access_token);
  if (!access) return base::Failure<std::string>{"Twitch sent no token."};
  return TokenReply{std::move(*access), text_member(m.refresh_token)};
}

std::string twitch_refusal_reason(const json::Value& body) {
  return text_member(reply_members<RefusalMembers>(body).message).value_or("no reason given");
}

// An absent message compares unequal to any text, so it gives false.
bool twitch_authorization_pending(const json::Value& body) {
  return text_member(reply_members<RefusalMembers>(body).message) == "authorization_pending";
}

}  // namespace montaro::twitch
