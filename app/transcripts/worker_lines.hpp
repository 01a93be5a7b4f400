#pragma once
// The worker's standard output as lines and events: one JSON object a line, read by this
// program's own reader (the worker's writer lives in a layer this one may not use).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"

namespace montaro::transcripts {

// The read buffer, and the longest line taken; a longer one counts as broken.
inline constexpr std::size_t k_worker_read_buffer = 8192;
inline constexpr std::size_t k_worker_line_cap = std::size_t{1} << 20;

// Splits the bytes of the worker's output into lines, without the "\n" nor one "\r" before it.
// A line over the cap or not UTF-8 breaks the reading: nothing after it is handed on.
class WorkerLines {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  // False once broken.
  bool feed(std::string_view bytes, const OnLine& on_line);
  // The stream ended: a last line without "\n" is a line too.
  bool finish(const OnLine& on_line);
  bool broken() const { return broken_; }

 private:
  bool hand_on(const OnLine& on_line);
  std::string line_;
  bool broken_ = false;
};

struct WorkerInfo {
  std::optional<std::string> device;
  std::optional<std::int64_t> duration_ms;
};
// The whole line's object; decoding it as a segment is the record's business.
struct WorkerSegmentLine {
  json::Value object;
};
struct WorkerProgress {
  std::int64_t done_ms = 0;
};
struct WorkerDone {
  std::optional<std::string> language;
};
struct WorkerError {
  std::optional<std::string> message;
};
using WorkerEvent =
    std::variant<WorkerInfo, WorkerSegmentLine, WorkerProgress, WorkerDone, WorkerError>;

// None for a line to skip: not JSON, not an object, no known "type".
std::optional<WorkerEvent> read_worker_event(std::string_view line);

// A JSON integer within the signed 64-bit range; anything else is none.
std::optional<std::int64_t> json_int64(const json::Value* value);

// A segment's start moved to its first word's start when that is later, never past its end.
std::int64_t adjusted_segment_start(std::int64_t start, std::int64_t end,
                                    std::optional<std::int64_t> first_word_start);

}  // namespace montaro::transcripts
