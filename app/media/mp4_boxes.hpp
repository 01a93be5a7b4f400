#pragma once
// The boxes of an ISO base media file (MP4, MOV) inside a byte buffer, and assembling new ones.
// Every number is big-endian; every offset is checked against the buffer before it is read.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::media {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A box found in a buffer: offsets in that buffer. Its payload is [start + header, end).
struct BoxRef {
  std::uint64_t start = 0;
  std::uint32_t header = 8;  // 8, or 16 with a 64-bit size
  std::uint64_t end = 0;
  std::array<char, 4> type{};

  std::uint64_t payload_start() const { return start + header; }
  std::uint64_t payload_size() const { return end - payload_start(); }
  bool is(std::string_view name) const { return name == std::string_view(type.data(), type.size()); }
};

std::uint32_t read_be32(ByteView bytes, std::uint64_t at);
std::uint64_t read_be64(ByteView bytes, std::uint64_t at);
void append_be32(Bytes& out, std::uint32_t value);
void append_be64(Bytes& out, std::uint64_t value);

// The boxes that fill [begin, end) of the buffer, one after the other; a size 0 box runs to `end`.
// Refused: "short box" for a 64-bit size cut off, "a box runs past its parent" for any other
// size that doesn't fit. Fewer than 8 bytes left at the end are ignored.
base::Result<std::vector<BoxRef>> list_boxes(ByteView buffer, std::uint64_t begin, std::uint64_t end);
// The payload of a box, itself a list of boxes.
base::Result<std::vector<BoxRef>> list_children(ByteView buffer, const BoxRef& parent);

// The first box of the type, or the refusal "no {type} box".
base::Result<BoxRef> find_box(const std::vector<BoxRef>& boxes, std::string_view type);
std::optional<BoxRef> first_box(const std::vector<BoxRef>& boxes, std::string_view type);

// A box with a 32-bit size and 8-byte header whose content is the parts one after the other;
// "index too large" when that doesn't fit 32 bits.
base::Result<Bytes> make_box(std::string_view type, std::initializer_list<ByteView> parts);

inline ByteView box_bytes(ByteView buffer, const BoxRef& box) {
  return buffer.subspan(box.start, box.end - box.start);
}

}  // namespace montaro::media
