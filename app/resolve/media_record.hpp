#pragma once
// The media record of one media pool clip: an eight-byte frame, a flag, and a field record kept
// as is or zstd-compressed, whose fields 1 and 2 are the clip's folder and file name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/remap_table.hpp"
#include "base/error.hpp"

namespace montaro::resolve {

// No blob decompresses to more than this.
inline constexpr std::size_t k_blob_limit = 16 * 1024 * 1024;

inline constexpr std::uint8_t k_payload_plain = 0x80;
inline constexpr std::uint8_t k_payload_zstd = 0x81;

// How every zstd frame starts.
inline constexpr std::string_view k_zstd_magic = "\x28\xB5\x2F\xFD";

struct MediaRecordPayload {
  std::uint8_t flag = k_payload_plain;
  std::string payload;  // the plain field record
};

// Decompression that stops past `limit` bytes ("a compressed record is too large"), whatever the
// frame declares.
base::Result<std::string> zstd_decompress_limited(std::string_view data, std::size_t limit);
// The same into `out`, reusing its room.
base::Status zstd_decompress_limited_into(std::string_view data, std::size_t limit,
                                          std::string& out);
// One zstd frame at level 3.
base::Result<std::string> zstd_compress(std::string_view data);

base::Result<MediaRecordPayload> parse_media_record_header(std::string_view record);
// The record as a .drp file writes it: two hexadecimal digits a byte, either case, nothing else.
base::Result<MediaRecordPayload> decode_hex_media_record(std::string_view hex);

struct MediaRecordPath {
  std::optional<std::string> folder;     // absent when missing or not UTF-8
  std::optional<std::string> file_name;  // likewise
};
base::Result<MediaRecordPath> media_record_path(std::string_view payload);

// Folder and file name joined by "\", or directly when the folder ends with "\"; a folder of a PC
// like this one ("/…") takes "/" instead.
std::string media_path(std::string_view folder, std::string_view file_name);

// The payload with its folder moved to this PC's place for it, or none when the folder stays;
// a folder that stays goes into `kept`.
base::Result<std::optional<std::string>> remap_media_record(std::string_view payload,
                                                            const RemapTable& table,
                                                            std::set<std::string>& kept);

// The whole record for a payload: compressed at level 3 when the flag says so.
base::Result<std::string> rewrite_media_record(std::uint8_t flag, std::string_view payload);

// The raw bytes of every field but the folder's, in order: two payloads whose lists are equal
// differ at most in their folders.
base::Result<std::vector<std::string_view>> media_record_other_fields(std::string_view payload);

}  // namespace montaro::resolve
