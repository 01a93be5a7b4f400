#pragma once
// The body of a shared transcript document: "z1:" and the standard Base64 of one zstd frame of
// the record's JSON text. Bodies come from other PCs, so unpacking is bounded in every step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/transcripts/transcript_record.hpp"
#include "json/parse.hpp"

namespace montaro::transcripts {

inline constexpr std::string_view k_transcript_body_prefix = "z1:";
inline constexpr int k_transcript_pack_level = 19;
// The most text a body may unpack to (256 MiB); more is cut there, so it fails as JSON.
inline constexpr std::size_t k_max_unpacked_transcript = 268'435'456;
// Far beyond any real transcript (half a million timed words), yet it keeps a hostile text of
// tiny values from costing the parsed tree many times its own size.
inline constexpr json::ParseLimits k_shared_transcript_limits{2'000'000};

// A shared body's record of `key`: none unless it is "z1:", canonical Base64, one zstd frame of
// at most 256 MiB of output and a version-2 "done" record of exactly that key. The answer is
// marked as from another PC, shared nowhere, without an error.
std::optional<Transcript> decode_transcript_doc(std::string_view body, std::string_view key);

// The body of the record as it is; none when compression fails.
std::optional<std::string> encode_transcript_doc(const Transcript& transcript);

// One whole zstd frame, decoded as a stream whose output stops growing at `limit` bytes; none for
// a damaged or cut frame, bytes after it, or output beyond the limit. The size the frame header
// claims is never trusted for room.
std::optional<std::string> unpack_one_frame(std::span<const std::uint8_t> packed,
                                            std::size_t limit);

}  // namespace montaro::transcripts
