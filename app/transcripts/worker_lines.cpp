/*
 * Cuts a byte stream into checked lines and reads one line at a time as a typed event. WorkerLines
 * gathers bytes in line_ across calls of feed until a line feed comes, and hand_on checks the line
 * and passes it to the callback. finish is called once after the last feed, for a line left open.
 * Once broken_ is set, it stays set and both calls answer false. read_worker_event works on such a
 * line and keeps no state.
 */
#include "app/transcripts/worker_lines.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "json/parse.hpp"

namespace montaro::transcripts {
namespace {

std::optional<std::string> json_text(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

bool WorkerLines::feed(std::string_view bytes, const OnLine& on_line) {
  while (!broken_ && !bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // One "\r" may still come off, so the cap allows for it.
    if (line_.size() + piece.size() > k_worker_line_cap + 1) {
      broken_ = true;
      line_.clear();
      return false;
    }
    // Without a line feed, `piece` is all that was left, and it waits here for the next call.
    line_.append(piece);
    if (end == std::string_view::npos) return true;
    bytes.remove_prefix(end + 1);
    if (!hand_on(on_line)) return false;
  }
  return !broken_;
}

bool WorkerLines::finish(const OnLine& on_line) {
  if (broken_) return false;
  // Output that ended with a line feed leaves nothing open, so no empty line is added.
  if (line_.empty()) return true;
  return hand_on(on_line);
}

bool WorkerLines::hand_on(const OnLine& on_line) {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // UTF-8 is checked on the whole line, since a character may be split between two calls of feed.
  if (line_.size() > k_worker_line_cap || !base::valid_utf8(line_)) {
    broken_ = true;
    line_.clear();
    return false;
  }
  on_line(line_);
  line_.clear();
  return true;
}

std::optional<std::int64_t> json_int64(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Value::Kind::integer) return value->as_int();
  if (value->kind() == json::Value::Kind::unsigned_integer &&
      value->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value->as_uint());
  return std::nullopt;
}

std::int64_t adjusted_segment_start(std::int64_t start, std::int64_t end,
                                    std::optional<std::int64_t> first_word_start) {
  if (!first_word_start) return start;
  // For start 1000, end 2000 and a first word at 2500, the maximum gives 2500 and the end brings
  // it back to 2000.
  return std::min(end, std::max(start, *first_word_start));
}

std::optional<WorkerEvent> read_worker_event(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* type = parsed->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string& name = type->as_string();
  if (name == "info")
    return WorkerInfo{json_text(parsed->find("device")), json_int64(parsed->find("durationMs"))};
  // `name` refers into `parsed`, so the object is moved out only once the comparison is done.
  if (name == "segment") return WorkerSegmentLine{std::move(*parsed)};
  if (name == "progress") return WorkerProgress{json_int64(parsed->find("doneMs")).value_or(0)};
  if (name == "done") return WorkerDone{json_text(parsed->find("language"))};
  if (name == "error") return WorkerError{json_text(parsed->find("message"))};
  return std::nullopt;
}

}  // namespace montaro::transcripts
