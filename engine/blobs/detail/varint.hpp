#pragma once
// Unsigned LEB128, as tickets and collections write their numbers.

#include <cstdint>
#include <string>

namespace montaro::engine::blobs::detail {

inline void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

}  // namespace montaro::engine::blobs::detail
