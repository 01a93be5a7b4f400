#pragma once
// Readers of the id service's device-code and token replies. A member that is missing or of
// another kind reads as absent, and so does every member of a reply that is not one object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/records.hpp"
#include "json/value.hpp"

namespace montaro::twitch {

// Twitch's own page for typing the code, when the reply names none.
inline constexpr std::string_view k_twitch_activate_url = "https://www.twitch.tv/activate";
inline constexpr std::uint64_t k_twitch_default_interval_s = 5;
inline constexpr std::uint64_t k_twitch_default_code_life_s = 1800;
// A reply can't make a sign-in wait or poll for longer than this, so every sign-in ends.
inline constexpr std::uint64_t k_twitch_longest_wait_s = 24 * 60 * 60;

// The members as sent; each kept as a JSON value so a wrong kind falls back instead of failing.
struct DeviceReplyMembers {
  json::Value device_code;
  json::Value user_code;
  json::Value verification_uri;
  json::Value interval;
  json::Value expires_in;
};

constexpr auto json_record(const DeviceReplyMembers*) {
  using M = DeviceReplyMembers;
  return json::record<M>("DeviceReply", json::field("device_code", &M::device_code).defaulted(),
                         json::field("user_code", &M::user_code).defaulted(),
                         json::field("verification_uri", &M::verification_uri).defaulted(),
                         json::field("interval", &M::interval).defaulted(),
                         json::field("expires_in", &M::expires_in).defaulted())
      .objects_only();
}

struct TokenReplyMembers {
  json::Value access_token;
  json::Value refresh_token;
};

constexpr auto json_record(const TokenReplyMembers*) {
  using M = TokenReplyMembers;
  return json::record<M>("TokenReply", json::field("access_token", &M::access_token).defaulted(),
                         json::field("refresh_token", &M::refresh_token).defaulted())
      .objects_only();
}

struct RefusalMembers {
  json::Value message;
};

constexpr auto json_record(const RefusalMembers*) {
  using M = RefusalMembers;
  return json::record<M>("Refusal", json::field("message", &M::message).defaulted()).objects_only();
}

struct DeviceCodeReply {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t interval_s = k_twitch_default_interval_s;
  std::uint64_t lifetime_s = k_twitch_default_code_life_s;
  bool operator==(const DeviceCodeReply&) const = default;
};

struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;  // none: the stored one stays
  bool operator==(const TokenReply&) const = default;
};

// Fails with "Twitch didn't send a code." when `device_code` is not a string.
base::Expected<DeviceCodeReply, std::string> read_device_reply(const json::Value& body);
// Fails with "Twitch sent no token." when `access_token` is not a string.
base::Expected<TokenReply, std::string> read_token_reply(const json::Value& body);
// The refusal's `message` when it is a string, else "no reason given".
std::string twitch_refusal_reason(const json::Value& body);
// Whether the refusal is "the user hasn't typed the code yet", matched exactly.
bool twitch_authorization_pending(const json::Value& body);

}  // namespace montaro::twitch
