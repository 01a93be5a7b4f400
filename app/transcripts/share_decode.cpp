/*
 * Turns a shared body back into a record step by step, from prefix through Base64 and zstd to
 * JSON, each step giving none on failure so that the next sees only input that passed.
 */
#include "app/transcripts/share_doc_body.hpp"
#include "base/base64.hpp"

namespace montaro::transcripts {

std::optional<Transcript> decode_transcript_doc(std::string_view body, std::string_view key) {
  if (!body.starts_with(k_transcript_body_prefix)) return std::nullopt;
  const auto packed = base::base64_decode(body.substr(k_transcript_body_prefix.size()));
  if (!packed) return std::nullopt;
  const auto text = unpack_one_frame(*packed, k_max_unpacked_transcript);
  if (!text) return std::nullopt;
  auto read = transcript_from_json(*text, k_shared_transcript_limits);
  if (!read) return std::nullopt;
  Transcript record = std::move(read).value();
  if (record.version != k_transcript_version || record.key != key ||
      record.status != TranscriptStatus::done) {
    return std::nullopt;
  }
  // These three fields are overwritten whatever the body says, so a sender can't set them.
  record.from_other_pc = true;
  record.shared_in.clear();
  record.error.reset();
  return record;
}

}  // namespace montaro::transcripts
