/*
 * Turns transcript records into JSON text and back. Statuses pass through one table in both
 * directions, and a word has its own codec because it is an array and not an object. Segments and
 * whole transcripts use the field lists declared beside their types. The functions at the end hand
 * over to the JSON layer, which uses these codecs for the nested values.
 */
#include "app/transcripts/transcript_record.hpp"

#include <array>
#include <utility>

namespace montaro::transcripts {
namespace {

// A new status needs a row here and a larger array size; without the row it would be written as
// empty text and couldn't be read back.
constexpr std::array<std::pair<TranscriptStatus, std::string_view>, 6> k_status_texts{{
    {TranscriptStatus::off, "off"},
    {TranscriptStatus::looking, "looking"},
    {TranscriptStatus::waiting, "waiting"},
    {TranscriptStatus::working, "working"},
    {TranscriptStatus::done, "done"},
    {TranscriptStatus::failed, "failed"},
}};

}  // namespace

std::string_view transcript_status_text(TranscriptStatus status) {
  for (const auto& [value, text] : k_status_texts) {
    if (value == status) return text;
  }
  return {};
}

}  // namespace montaro::transcripts

namespace montaro::json {

ReadStatus Codec<transcripts::TranscriptStatus>::read(const Value& v,
                                                      transcripts::TranscriptStatus& out,
                                                      const Origin& o) {
  // A value that isn't a string and a string that isn't in the table give different errors. The
  // match is exact, so "Done" is refused.
  if (!v.is_string()) return base::fail(invalid_type(v, expected(), o));
  for (const auto& [value, text] : transcripts::k_status_texts) {
    if (text == v.as_string()) {
      out = value;
      return {};
    }
  }
  return base::fail(invalid_value(v, expected(), o));
}

void Codec<transcripts::TranscriptStatus>::write(Writer& w, transcripts::TranscriptStatus status) {
  w.string(transcripts::transcript_status_text(status));
}

ReadStatus Codec<transcripts::Word>::read(const Value& v, transcripts::Word& out, const Origin& o) {
  if (!v.is_array()) return base::fail(invalid_type(v, expected(), o));
  const auto& items = v.items();
  // Guards the three element reads below. [0, 900] fails here, while a fourth element is left to
  // check_no_more at the end.
  if (items.size() < 3) return base::fail(invalid_length(items.size(), expected(), v, o));
  // The word is filled as the elements are read, so after a failure it may be half set and must
  // not be used.
  if (auto st = Codec<std::int64_t>::read(items[0], out.start, o); !st) return st;
  if (auto st = Codec<std::int64_t>::read(items[1], out.end, o); !st) return st;
  if (auto st = Codec<std::string>::read(items[2], out.text, o); !st) return st;
  return check_no_more(v, 3, o);
}

// The order has to match the positions that read takes: start, end, text.
void Codec<transcripts::Word>::write(Writer& w, const transcripts::Word& word) {
  w.begin_array();
  w.integer(word.start);
  w.integer(word.end);
  w.string(word.text);
  w.end_array();
}

}  // namespace montaro::json

namespace montaro::transcripts {

std::string transcript_to_json(const Transcript& transcript) { return json::to_json(transcript); }

json::ReadResult<Transcript> transcript_from_json(std::string_view bytes) {
  return json::read_text<Transcript>(bytes);
}

json::ReadResult<Transcript> transcript_from_json(std::string_view bytes,
                                                  const json::ParseLimits& limits) {
  return json::read_text<Transcript>(bytes, limits);
}

json::ReadResult<Segment> segment_from_json(std::string_view bytes) {
  return json::read_text<Segment>(bytes);
}

}  // namespace montaro::transcripts
