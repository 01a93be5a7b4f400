/*
 * Turns the prober's JSON answer into a `Probe`. `probe_from_answer` parses the text, walks the
 * streams once in file order, and then takes length and container name from "format". The small
 * helpers check a member's type before using it and give an empty value otherwise, so only a bad
 * outer shape makes the whole call fail. Numbers written as text go through `decimal`, which both
 * the frame rates and the length rely on.
 */
#include "app/media/probe_output.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "json/parse.hpp"

namespace montaro::media {
namespace {

// A decimal number, the whole text: an optional sign, digits with an optional fraction and
// exponent (also "inf" and "nan", as the standard syntax has them).
std::optional<double> decimal(std::string_view text) {
  // `from_chars` takes no leading plus, so one is removed here. Without the second test "+-25"
  // would then be read as -25.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be used up: "0x19" stops after the 0 and "25 " before the space, so both
  // are refused, as is a number out of range for a double.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  // Null for a non-object lets callers look inside members of unknown type without checking first.
  return object.is_object() ? object.find(key) : nullptr;
}

std::string text_or_empty(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

std::optional<std::string_view> text_of(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->as_string());
}

// A non-negative integer kept to its low 32 bits; 0 for anything else.
std::uint32_t count_or_zero(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  // The kind must match exactly: 1920.0, -2 and "2" all give 0.
  if (value == nullptr || value->kind() != json::Value::Kind::unsigned_integer) return 0;
  return static_cast<std::uint32_t>(value->as_uint());
}

bool is_kind(const json::Value& stream, std::string_view kind) {
  // A missing or non-text "codec_type" gives an empty optional, which equals no kind. The
  // comparison is case-sensitive, so "Video" does not match.
  return text_of(stream, "codec_type") == kind;
}

bool is_attached_picture(const json::Value& stream) {
  const json::Value* disposition = member(stream, "disposition");
  if (disposition == nullptr) return false;
  const json::Value* attached = member(*disposition, "attached_pic");
  return attached != nullptr && attached->kind() == json::Value::Kind::unsigned_integer &&
         attached->as_uint() == 1;
}

Video read_video(const json::Value& stream) {
  Video video;
  video.codec = text_or_empty(stream, "codec_name");
  video.pix_fmt = text_or_empty(stream, "pix_fmt");
  video.width = count_or_zero(stream, "width");
  video.height = count_or_zero(stream, "height");
  // The average rate wins; the nominal one is used only when the average is missing or unreadable,
  // as with "0/0". If both fail, fps keeps its 0.
  if (auto rate = parse_frame_rate(text_of(stream, "avg_frame_rate"))) {
    video.fps = *rate;
  } else if (auto nominal = parse_frame_rate(text_of(stream, "r_frame_rate"))) {
    video.fps = *nominal;
  }
  return video;
}

// Seconds as text to whole milliseconds, truncated; 0 for negatives, NaN and anything unread,
// the largest value for what lies beyond it.
std::uint64_t duration_ms_of(const json::Value& answer) {
  const json::Value* format = member(answer, "format");
  if (format == nullptr) return 0;
  const auto text = text_of(*format, "duration");
  if (!text) return 0;
  const auto seconds = decimal(*text);
  // NaN needs its own test because `NaN <= 0` is false and it would otherwise reach the cast
  // below.
  if (!seconds || std::isnan(*seconds) || *seconds <= 0) return 0;
  const double ms = *seconds * 1000;
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  // 2^64 as a double; anything at or above it saturates.
  if (ms >= 18446744073709551616.0) return largest;
  // The bounds above keep this cast defined, since converting a double outside the target's range
  // is undefined. "12.3456" becomes 12345.6 and then 12345.
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<double> parse_frame_rate(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // Splits at the first slash, so "25/1/1" leaves "1/1" as the denominator, which `decimal`
  // refuses.
  const std::size_t slash = text->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto numerator = decimal(text->substr(0, slash));
  const auto denominator = decimal(text->substr(slash + 1));
  // Written as `!(x > 0)` so that NaN is refused along with zero and negatives.
  if (!numerator || !denominator || !(*numerator > 0) || !(*denominator > 0)) return std::nullopt;
  const double rate = *numerator / *denominator;
  // Two valid parts can still give an unusable quotient: 1e308/1e-308 overflows to infinity and
  // 1/inf is 0.
  if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
  return rate;
}

std::optional<Audio> read_probe_audio(const json::Value& stream) {
  if (!is_kind(stream, "audio")) return std::nullopt;
  Audio audio;
  audio.codec = text_or_empty(stream, "codec_name");
  audio.channels = count_or_zero(stream, "channels");
  if (const json::Value* tags = member(stream, "tags")) {
    // The title is copied because the view points into the parsed answer, which the `Audio`
    // outlives.
    if (auto title = text_of(*tags, "title")) audio.title = std::string(*title);
  }
  return audio;
}

base::Result<Probe> probe_from_answer(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed || !parsed->is_object()) return base::fail(std::string(k_answer_not_understood));
  const json::Value* streams = parsed->find("streams");
  if (streams == nullptr || !streams->is_array()) {
    return base::fail(std::string(k_answer_not_understood));
  }
  Probe probe;
  for (const json::Value& stream : streams->items()) {
    // The first video stream that is no cover picture becomes the main one; later ones are
    // ignored. A file with only a cover keeps `video` empty.
    if (!probe.video && is_kind(stream, "video") && !is_attached_picture(stream)) {
      probe.video = read_video(stream);
    }
    if (auto audio = read_probe_audio(stream)) probe.audio.push_back(std::move(*audio));
  }
  probe.duration_ms = duration_ms_of(*parsed);
  if (const json::Value* format = parsed->find("format")) {
    probe.format = text_or_empty(*format, "format_name");
  }
  return probe;
}

}  // namespace montaro::media
