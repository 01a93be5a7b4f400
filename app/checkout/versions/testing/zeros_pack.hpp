#pragma once
// A version pack as a hostile peer could make it: its Project.db inflates to mebibytes of zeros
// from about a kibibyte each, whatever size its directory declares. One mebibyte is deflated
// once, ending on a full flush so that it stands on its own, and repeated; the whole takes
// milliseconds to make however far it inflates.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace montaro::checkout::testing {

inline std::string zeros_pack_le(std::uint32_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// One mebibyte of zeros as raw deflate blocks, none of them final.
inline std::string deflated_zero_mebibyte() {
  const std::string zeros(1u << 20, '\0');
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, zeros.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FULL_FLUSH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_OK || stream.avail_in != 0) throw std::runtime_error("deflate");
  return out;
}

struct ZerosPack {
  std::string manifest;           // the montaro.json entry, stored as it is
  std::uint32_t zero_mebibytes;   // what Project.db inflates to
  std::uint32_t declared_bytes;   // the size its directory and local header give
};

// The pack's bytes: montaro.json stored, then Project.db deflated.
inline std::string zeros_pack(const ZerosPack& pack) {
  const std::string chunk = deflated_zero_mebibyte();
  std::string data;
  data.reserve(chunk.size() * pack.zero_mebibytes + 2);
  uLong crc = crc32(0, nullptr, 0);
  const uLong chunk_crc = [] {
    const std::string zeros(1u << 20, '\0');
    return crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1u << 20);
  }();
  for (std::uint32_t i = 0; i < pack.zero_mebibytes; ++i) {
    data += chunk;
    crc = crc32_combine(crc, chunk_crc, 1 << 20);
  }
  data += std::string("\x03\x00", 2);  // an empty final block

  struct Entry {
    std::string_view name;
    std::uint32_t method, crc, packed, size;
    std::string_view data;
  };
  const uLong manifest_crc =
      crc32(0, reinterpret_cast<const Bytef*>(pack.manifest.data()),
            static_cast<uInt>(pack.manifest.size()));
  const Entry entries[] = {
      {"montaro.json", 0, static_cast<std::uint32_t>(manifest_crc),
       static_cast<std::uint32_t>(pack.manifest.size()),
       static_cast<std::uint32_t>(pack.manifest.size()), pack.manifest},
      {"Project.db", 8, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(data.size()),
       pack.declared_bytes, data},
  };
  std::string out, directory;
  for (const Entry& e : entries) {
    const std::string fields = zeros_pack_le(20, 2) + zeros_pack_le(0, 2) +
                               zeros_pack_le(e.method, 2) + zeros_pack_le(0, 2) +
                               zeros_pack_le(0x21, 2) + zeros_pack_le(e.crc, 4) +
                               zeros_pack_le(e.packed, 4) + zeros_pack_le(e.size, 4) +
                               zeros_pack_le(static_cast<std::uint32_t>(e.name.size()), 2) +
                               zeros_pack_le(0, 2);
    directory += zeros_pack_le(0x02014B50, 4) + zeros_pack_le(20, 2) + fields +
                 zeros_pack_le(0, 2) + zeros_pack_le(0, 2) + zeros_pack_le(0, 2) +
                 zeros_pack_le(0, 4) + zeros_pack_le(static_cast<std::uint32_t>(out.size()), 4) +
                 std::string(e.name);
    out += zeros_pack_le(0x04034B50, 4) + fields + std::string(e.name) + std::string(e.data);
  }
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += directory + zeros_pack_le(0x06054B50, 4) + zeros_pack_le(0, 4) + zeros_pack_le(2, 2) +
         zeros_pack_le(2, 2) + zeros_pack_le(static_cast<std::uint32_t>(directory.size()), 4) +
         zeros_pack_le(directory_at, 4) + zeros_pack_le(0, 2);
  return out;
}

}  // namespace montaro::checkout::testing
