/*
 * Lists the boxes in a range of a buffer, finds them by type and builds new ones. A list holds
 * offsets, not copies, so the same buffer must be passed again to read a box's children.
 */
#include "app/media/mp4_boxes.hpp"

#include <limits>
#include <string>

#include "app/media/mp4_error.hpp"

namespace montaro::media {

// The caller must have checked that four bytes from `at` exist, as indexing a span does no check.
std::uint32_t read_be32(ByteView bytes, std::uint64_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::uint64_t read_be64(ByteView bytes, std::uint64_t at) {
  return (std::uint64_t{read_be32(bytes, at)} << 32) | read_be32(bytes, at + 4);
}

void append_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_be64(Bytes& out, std::uint64_t value) {
  append_be32(out, static_cast<std::uint32_t>(value >> 32));
  append_be32(out, static_cast<std::uint32_t>(value));
}

base::Result<std::vector<BoxRef>> list_boxes(ByteView buffer, std::uint64_t begin, std::uint64_t end) {
  std::vector<BoxRef> boxes;
  if (end > buffer.size() || begin > end) return base::fail(mp4_refusal("a box runs past its parent"));
  std::uint64_t p = begin;
  // `p` never passes `end`, so this subtraction can't wrap around.
  while (end - p >= 8) {
    BoxRef box;
    box.start = p;
    for (std::size_t i = 0; i < 4; ++i) box.type[i] = static_cast<char>(buffer[p + 4 + i]);
    std::uint64_t size = read_be32(buffer, p);
    // A size field of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size == 1) {
      if (end - p < 16) return base::fail(mp4_refusal("short box"));
      size = read_be64(buffer, p + 8);
      box.header = 16;
    } else if (size == 0) {
      size = end - p;
    }
    // The lower bound also keeps the walk moving forward. The upper one compares with what is left
    // because `p + size` could overflow for a huge 64-bit size.
    if (size < box.header || size > end - p) return base::fail(mp4_refusal("a box runs past its parent"));
    box.end = p + size;
    boxes.push_back(box);
    p = box.end;
  }
  return boxes;
}

base::Result<std::vector<BoxRef>> list_children(ByteView buffer, const BoxRef& parent) {
  return list_boxes(buffer, parent.payload_start(), parent.end);
}

std::optional<BoxRef> first_box(const std::vector<BoxRef>& boxes, std::string_view type) {
  for (const BoxRef& box : boxes) {
    if (box.is(type)) return box;
  }
  return std::nullopt;
}

base::Result<BoxRef> find_box(const std::vector<BoxRef>& boxes, std::string_view type) {
  if (auto box = first_box(boxes, type)) return *box;
  return base::fail(mp4_refusal("no " + std::string(type) + " box"));
}

base::Result<Bytes> make_box(std::string_view type, std::initializer_list<ByteView> parts) {
  // These 8 bytes are the size field and the type, so `type` must have exactly four characters. A
  // part of 12 bytes gives a box of 20.
  std::uint64_t size = 8;
  for (ByteView part : parts) size += part.size();
  if (size > std::numeric_limits<std::uint32_t>::max()) return base::fail(mp4_refusal("index too large"));
  Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  append_be32(out, static_cast<std::uint32_t>(size));
  out.insert(out.end(), type.begin(), type.end());
  for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace montaro::media
