#include "app/transcripts/job_sink.hpp"

#include <utility>

#include "app/core/app_state.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "json/records.hpp"

namespace montaro::transcripts {
namespace {

// The segment of a "segment" line, its start moved to its first word's; none when it doesn't read.
std::optional<Segment> line_segment(const WorkerSegmentLine& line) {
  auto read = json::read_value<Segment>(line.object);
  if (!read) return std::nullopt;
  Segment segment = std::move(*read);
  std::optional<std::int64_t> first_word;
  if (!segment.words.empty()) first_word = segment.words.front().start;
  segment.start = adjusted_segment_start(segment.start, segment.end, first_word);
  return segment;
}

// How one event changes the record; none for an event that leaves it alone and says nothing.
std::optional<std::function<void(Transcript&)>> change_of(const WorkerEvent& event) {
  if (const auto* info = std::get_if<WorkerInfo>(&event)) {
    return [info = *info](Transcript& t) {
      t.device = info.device;
      t.duration_ms = info.duration_ms;
      t.segments.clear();  // a second build's run starts afresh
      t.done_ms = 0;
      t.error.reset();
    };
  }
  if (const auto* line = std::get_if<WorkerSegmentLine>(&event)) {
    std::optional<Segment> segment = line_segment(*line);
    if (!segment) return std::nullopt;
    return [segment = std::move(*segment)](Transcript& t) { t.segments.push_back(segment); };
  }
  if (const auto* progress = std::get_if<WorkerProgress>(&event)) {
    return [done = progress->done_ms](Transcript& t) { t.done_ms = done; };
  }
  if (const auto* done = std::get_if<WorkerDone>(&event)) {
    return [language = done->language](Transcript& t) { t.language = language; };
  }
  return std::nullopt;  // an error line stays with the runner
}

}  // namespace

JobRecordSink::JobRecordSink(core::AppState& state, std::string key)
    : state_(state), key_(std::move(key)) {}

void JobRecordSink::on_event(const WorkerEvent& event) {
  std::optional<std::function<void(Transcript&)>> change = change_of(event);
  if (!change) return;
  (void)transcript_tables(state_).jobs.update(
      key_, [&change](TranscriptJob& job) { (*change)(job.transcript); });
  emit_transcript_changed(state_.events(), key_);
}

bool JobRecordSink::found_elsewhere() {
  return transcript_tables(state_).found_elsewhere.contains(key_);
}

}  // namespace montaro::transcripts
