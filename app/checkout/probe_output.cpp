/*
 * Turns ffprobe's JSON into a Probe in two steps: the json library decodes the text into private
 * records that mirror its layout, then the streams are walked to check their rates and pick the
 * first video one. Unreadable JSON and an unreadable rate end in the same error text, so a caller
 * can't tell them apart. The functions share no state and need no order of calls.
 */
#include "app/checkout/probe_output.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "json/records.hpp"

namespace montaro::checkout {
namespace {

constexpr std::string_view k_not_understood = "FFmpeg's answer about this file wasn't understood.";

struct ProbedStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> r_frame_rate;
};
// The pointer only selects this overload and is never read. With the two options a stream written
// as an array, or one naming "avg_frame_rate" twice, fails the read.
constexpr auto json_record(const ProbedStream*) {
  return json::record<ProbedStream>("ProbedStream",
                                    json::field("codec_type", &ProbedStream::codec_type),
                                    json::field("avg_frame_rate", &ProbedStream::avg_frame_rate),
                                    json::field("r_frame_rate", &ProbedStream::r_frame_rate))
      .objects_only()
      .unique_keys();
}

struct ProbedFile {
  // Not optional, unlike the stream's own fields: "{}" fails the read, while an empty array gives
  // a Probe without video.
  std::vector<ProbedStream> streams;
};
constexpr auto json_record(const ProbedFile*) {
  return json::record<ProbedFile>("ProbedFile", json::field("streams", &ProbedFile::streams))
      .objects_only()
      .unique_keys();
}

std::optional<std::uint64_t> decimal_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // An overflow is reported in ec and doesn't wrap: 18446744073709551615 is read, one more gives
  // none.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A rate that is present must read; an absent one counts as unknown.
bool rate_of(const std::optional<std::string>& text, double& out) {
  if (!text) {
    out = 0;
    return true;
  }
  const std::optional<double> rate = parse_frame_rate(*text);
  if (!rate) return false;
  out = *rate;
  return true;
}

}  // namespace

std::optional<double> parse_frame_rate(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto numerator = decimal_u64(text.substr(0, slash));
  const auto denominator = decimal_u64(text.substr(slash + 1));
  if (!numerator || !denominator) return std::nullopt;
  // Both sides have parsed by now, so "0/x" is still refused, and the division below never meets a
  // zero.
  if (*numerator == 0 || *denominator == 0) return 0.0;
  const double rate = static_cast<double>(*numerator) / static_cast<double>(*denominator);
  return std::isfinite(rate) ? rate : 0.0;
}

base::Result<Probe> read_probe_output(std::string_view output) {
  auto read = json::read_text<ProbedFile>(output);
  if (!read) return base::fail(std::string(k_not_understood));
  Probe probe;
  for (const ProbedStream& stream : read->streams) {
    double average = 0;
    double nominal = 0;
    // Comes before the type check on purpose of strictness: a rate such as "fast" fails the whole
    // read even in an audio stream or a second video stream.
    if (!rate_of(stream.avg_frame_rate, average) || !rate_of(stream.r_frame_rate, nominal)) {
      return base::fail(std::string(k_not_understood));
    }
    if (probe.video || stream.codec_type != "video") continue;
    // An average of "0/0" reads as 0, so a nominal "24/1" gives 24; with neither known, fps stays
    // 0.
    probe.video = VideoStream{average > 0 ? average : nominal};
  }
  return probe;
}

}  // namespace montaro::checkout
