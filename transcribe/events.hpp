#pragma once
// The worker's event lines: one compact JSON object per line on standard output, keys in
// ascending byte order, flushed at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::json {
class Value;
}

namespace montaro::transcribe {

struct Word {
  std::int64_t start = 0;  // ms from the file's start
  std::int64_t end = 0;
  std::string text;
  bool operator==(const Word&) const = default;
};

struct Segment {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string text;
  std::vector<Word> words;
  bool operator==(const Segment&) const = default;
};

inline constexpr std::string_view error_event_type = "error";

// Each answers the line without its line feed.
std::string info_line(std::string_view device, std::optional<std::uint64_t> duration_ms);
std::string probe_line(std::string_view device);
std::string segment_line(const Segment& segment);
std::string progress_line(std::int64_t done_ms);
std::string done_line(std::optional<std::string_view> language);
std::string error_line(std::string_view message);
// Any value written again the same way: object keys sorted by bytes, a repeated key's last value.
std::string normalised_line(const json::Value& value);

// Writes the line and a line feed to standard output in one go. A failed write ends the process
// at once with exit code 3.
void emit_event(std::string_view line);

}  // namespace montaro::transcribe
