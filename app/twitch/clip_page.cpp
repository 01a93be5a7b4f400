// One page of Twitch's clip list as the check stores it, and the query that asks for it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/twitch/clip_check.hpp"
#include "app/twitch/form_encode.hpp"

namespace montaro::twitch {

namespace {

// Stands in when `duration` is missing or isn't a number.
constexpr double k_default_duration_s = 30;

// Anything but a string gives an empty text. For the id or the creation time that later drops the
// clip; for the other texts it is stored as empty.
std::string text_member(const json::Value& clip, std::string_view key) {
  const json::Value* member = clip.is_object() ? clip.find(key) : nullptr;
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

std::optional<double> number(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::integer:
      // A double holds integers exactly up to 2^53, so 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(value.as_int());
    case json::Value::Kind::unsigned_integer:
      return static_cast<double>(value.as_uint());
    case json::Value::Kind::floating:
      return value.as_float();
    default:
      return std::nullopt;
  }
}

// Toward zero, the out-of-range to the nearest limit, not-a-number to 0.
std::int64_t saturated_ms(double seconds) {
  // The product may become infinite, which the limit tests below also catch.
  const double ms = seconds * 1000;
  if (std::isnan(ms)) return 0;
  constexpr double limit = 9223372036854775808.0;  // 2^63
  // Both limits are tested before the cast, because converting a double outside the integer's
  // range is undefined. 2^63 itself is already too large, hence ">=".
  if (ms >= limit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::int64_t duration_ms(const json::Value& clip) {
  const json::Value* member = clip.is_object() ? clip.find("duration") : nullptr;
  const std::optional<double> seconds = member != nullptr ? number(*member) : std::nullopt;
  return saturated_ms(seconds.value_or(k_default_duration_s));
}

// Only a number written as an integer: 95.0 and 1e2 read as floats and count as none.
std::optional<std::int64_t> vod_offset(const json::Value& clip) {
  const json::Value* member = clip.is_object() ? clip.find("vod_offset") : nullptr;
  if (member == nullptr) return std::nullopt;
  if (member->kind() == json::Value::Kind::integer) return member->as_int();
  // The bound is checked before the cast: 9223372036854775807 is kept, and one more counts as no
  // offset instead of wrapping to a negative number.
  if (member->kind() == json::Value::Kind::unsigned_integer &&
      member->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(member->as_uint());
  return std::nullopt;
}

// Cannot reject an element: an unusable member takes its fallback, and read_clip_page() decides
// from the id and time whether to keep the clip.
TwitchClip read_clip(const json::Value& element) {
  TwitchClip clip;
  clip.id = text_member(element, "id");
  clip.title = text_member(element, "title");
  clip.creator = text_member(element, "creator_name");
  clip.url = text_member(element, "url");
  clip.duration_ms = duration_ms(element);
  clip.created_ms = clip_time_ms(text_member(element, "created_at"));
  clip.vod_offset = vod_offset(element);
  return clip;
}

}  // namespace

ClipPage read_clip_page(const json::Value& reply) {
  ClipPage page;
  if (!reply.is_object()) return page;
  if (const json::Value* data = reply.find("data"); data != nullptr && data->is_array()) {
    for (const json::Value& element : data->items()) {
      TwitchClip clip = read_clip(element);
      // clip_time_ms() gives 0 on failure, so a clip made exactly at the Unix epoch is dropped
      // too.
      if (!clip.id.empty() && clip.created_ms >= 1) page.clips.push_back(std::move(clip));
    }
  }
  const json::Value* pagination = reply.find("pagination");
  // Looked up apart from `data`, so a reply without a usable clip list can still lead to the next
  // page.
  const json::Value* cursor =
      pagination != nullptr && pagination->is_object() ? pagination->find("cursor") : nullptr;
  if (cursor != nullptr && cursor->is_string() && !cursor->as_string().empty())
    page.cursor = cursor->as_string();
  return page;
}

std::string clip_query_path(std::string_view user_id, std::int64_t start_ms,
                            const std::optional<std::string>& cursor) {
  // The user id came from Twitch's reply, so it is encoded like the other values.
  std::string path = "/helix/clips?broadcaster_id=" + query_value(user_id) +
                     "&first=100&started_at=" + query_value(clip_query_time(start_ms));
  // Left out on the first request, which has no earlier page to continue from.
  if (cursor) path += "&after=" + query_value(*cursor);
  return path;
}

}  // namespace montaro::twitch
