#include "app/resolve/blob_frame.hpp"

#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/try.hpp"

namespace montaro::resolve {
namespace {

// After a blob's preamble: the length of the rest, the version, the length of flag and data, the
// flag.
constexpr std::size_t k_frame_lengths_size = 13;

std::string blob_preamble(std::string_view name) {
  std::string out;
  append_be32(1, out);
  append_be32(1, out);
  append_be32(static_cast<std::uint32_t>(name.size() * 2), out);
  for (char c : name) {
    out.push_back('\0');
    out.push_back(c);
  }
  append_be32(12, out);
  out.push_back('\0');
  return out;
}

std::size_t preamble_size(std::string_view name) { return 12 + name.size() * 2 + 5; }

// Whether the blob starts with the preamble of this name, compared in place: every marker row is
// checked, and building the preamble each time would cost an allocation per row.
bool starts_with_preamble(std::string_view blob, std::string_view name) {
  if (blob.size() < preamble_size(name) || read_be32(blob, 0) != 1 || read_be32(blob, 4) != 1 ||
      read_be32(blob, 8) != name.size() * 2) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (blob[12 + 2 * i] != '\0' || blob[13 + 2 * i] != name[i]) return false;
  }
  const std::size_t after = 12 + name.size() * 2;
  return read_be32(blob, after) == 12 && blob[after + 4] == '\0';
}

}  // namespace

std::optional<std::string_view> framed_blob_data(std::string_view blob, BlobKind kind) {
  const std::size_t at = preamble_size(kind.name);
  if (blob.size() < at + k_frame_lengths_size + k_zstd_magic.size() ||
      !starts_with_preamble(blob, kind.name) || read_be32(blob, at) != blob.size() - (at + 4) ||
      read_be32(blob, at + 4) != kind.version ||
      read_be32(blob, at + 8) != blob.size() - (at + 12) ||
      static_cast<std::uint8_t>(blob[at + 12]) != k_payload_zstd) {
    return std::nullopt;
  }
  const std::string_view data = blob.substr(at + k_frame_lengths_size);
  if (!data.starts_with(k_zstd_magic)) return std::nullopt;
  return data;
}

base::Result<std::string> frame_blob(std::string_view payload, BlobKind kind) {
  MONTARO_TRY(const std::string compressed, zstd_compress(payload));
  std::string out = blob_preamble(kind.name);
  out.reserve(out.size() + k_frame_lengths_size + compressed.size());
  MONTARO_TRY_VOID(append_be32_length(std::uint64_t{9} + compressed.size(), out));
  append_be32(kind.version, out);
  MONTARO_TRY_VOID(append_be32_length(std::uint64_t{1} + compressed.size(), out));
  out.push_back(static_cast<char>(k_payload_zstd));
  out += compressed;
  return out;
}

}  // namespace montaro::resolve
