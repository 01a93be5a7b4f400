// Whatever the id service answers, the readers give a reply or their one sentence, never a wait
// beyond the longest a sign-in allows, and agree on refusals.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/twitch/twitch_replies.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::twitch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  const json::Value body = parsed ? *parsed : json::Value{};  // unreadable bodies arrive as null

  auto device = read_device_reply(body);
  if (device) {
    FUZZ_CHECK(device->interval_s >= 1 && device->interval_s <= k_twitch_longest_wait_s);
    FUZZ_CHECK(device->lifetime_s <= k_twitch_longest_wait_s);
    const json::Value* code = body.is_object() ? body.find("device_code") : nullptr;
    FUZZ_CHECK(code != nullptr && code->is_string() && code->as_string() == device->device_code);
  } else {
    FUZZ_CHECK(device.error() == "Twitch didn't send a code.");
  }

  auto token = read_token_reply(body);
  if (token) {
    const json::Value* access = body.find("access_token");
    FUZZ_CHECK(access != nullptr && access->is_string() &&
               access->as_string() == token->access_token);
  } else {
    FUZZ_CHECK(token.error() == "Twitch sent no token.");
  }

  auto reason = twitch_refusal_reason(body);
  FUZZ_CHECK(!twitch_authorization_pending(body) || reason == "authorization_pending");
  return 0;
}
