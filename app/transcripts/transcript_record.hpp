#pragma once
// One clip's transcript with its progress, and its one JSON form: the same text is kept in the
// cache, packed into the shared workspace documents and answered to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/records.hpp"

namespace montaro::transcripts {

enum class TranscriptStatus {
  off,      // transcripts are not on: only ever answered, never stored, queued or shared
  looking,  // another PC's transcript is looked for before the clip is queued
  waiting,
  working,
  done,  // the only status kept in the cache and shared
  failed,
};

// The status's text: "off", "looking", "waiting", "working", "done" or "failed". Read only
// from one of those strings.
std::string_view transcript_status_text(TranscriptStatus status);

// The format version of every record made for a transcription request.
inline constexpr std::uint32_t k_transcript_version = 2;

// One timed word: written and read as the array [start, end, text], exactly three elements.
struct Word {
  std::int64_t start = 0;  // ms
  std::int64_t end = 0;    // ms
  std::string text;
  bool operator==(const Word&) const = default;
};

struct Segment {
  std::int64_t start = 0;  // ms
  std::int64_t end = 0;    // ms
  std::string text;
  std::vector<Word> words;  // may be empty
  bool operator==(const Segment&) const = default;
};

constexpr auto json_record(const Segment*) {
  return json::record<Segment>(
             "Segment", json::field("start", &Segment::start), json::field("end", &Segment::end),
             json::field("text", &Segment::text), json::field("words", &Segment::words))
      .objects_only()
      .unique_keys();
}

struct Transcript {
  std::string key;  // the media cache key of the clip
  TranscriptStatus status = TranscriptStatus::waiting;
  std::vector<Segment> segments;  // in the order the worker reported them
  std::int64_t done_ms = 0;       // how far into the media the worker has got
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> device;    // "CPU", or a GPU's name and " (Vulkan)"
  std::optional<std::string> language;  // from the worker's done line
  std::optional<std::string> error;     // the message of a failed record
  std::uint32_t version = 0;
  std::vector<std::int64_t> shared_in;  // workspaces this PC has published it in
  bool from_other_pc = false;
  bool operator==(const Transcript&) const = default;
};

constexpr auto json_record(const Transcript*) {
  return json::record<Transcript>(
             "Transcript", json::field("key", &Transcript::key),
             json::field("status", &Transcript::status),
             json::field("segments", &Transcript::segments),
             json::field("doneMs", &Transcript::done_ms),
             json::field("durationMs", &Transcript::duration_ms),
             json::field("device", &Transcript::device),
             json::field("language", &Transcript::language),
             json::field("error", &Transcript::error),
             json::field("version", &Transcript::version).defaulted(),
             json::field("sharedIn", &Transcript::shared_in).defaulted(),
             json::field("fromOtherPc", &Transcript::from_other_pc).defaulted())
      .objects_only()
      .unique_keys();
}

// Compact, every key present in declaration order, null for what is absent.
std::string transcript_to_json(const Transcript& transcript);
// Exactly one JSON object; any fault rejects the whole record, the message naming the key.
json::ReadResult<Transcript> transcript_from_json(std::string_view bytes);
// The same within limits, for text from another PC.
json::ReadResult<Transcript> transcript_from_json(std::string_view bytes,
                                                  const json::ParseLimits& limits);
// One segment by the same rules, as the worker's segment lines carry it.
json::ReadResult<Segment> segment_from_json(std::string_view bytes);

}  // namespace montaro::transcripts

namespace montaro::json {

template <>
struct Codec<transcripts::TranscriptStatus> {
  static std::string expected() { return "a transcript status"; }
  static ReadStatus read(const Value& v, transcripts::TranscriptStatus& out, const Origin& o);
  static void write(Writer& w, transcripts::TranscriptStatus status);
};

template <>
struct Codec<transcripts::Word> {
  static std::string expected() { return "a tuple of size 3"; }
  static ReadStatus read(const Value& v, transcripts::Word& out, const Origin& o);
  static void write(Writer& w, const transcripts::Word& word);
};

}  // namespace montaro::json
