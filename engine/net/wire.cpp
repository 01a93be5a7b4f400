/*
 * Encodes the frames exchanged with a peer and decodes them again. Writer reserves room for the
 * head, appends the payload in big-endian order and fills in the payload length last; Reader walks
 * a span with a cursor, and its reads report whether enough bytes were left. The make functions
 * return a complete frame, head included, while the parse functions other than parse_head expect
 * only the payload behind it. Both sides have to agree on field order and widths.
 */
#include "engine/net/detail/wire.hpp"

#include <cstring>

#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net::detail {

namespace {

class Writer {
 public:
  explicit Writer(FrameKind kind, std::uint32_t stream) {
    // Byte 0 of the head is the kind, bytes 1 to 4 the stream and bytes 5 to 8 the payload length,
    // which only finish can fill in.
    out_.resize(frame_head_size);
    out_[0] = static_cast<std::uint8_t>(kind);
    put_at(1, stream, 4);
  }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Has to be the last call, since it moves the buffer out. The length it writes leaves out the
  // head itself.
  FrameBytes finish() && {
    put_at(5, static_cast<std::uint32_t>(out_.size() - frame_head_size), 4);
    return std::move(out_);
  }

 private:
  // Appends the low n bytes of v, highest first: put(258, 4) adds 0, 0, 1, 2.
  void put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void put_at(std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  }
  FrameBytes out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool u8(std::uint8_t& v) {
    std::uint64_t w = 0;
    if (!get(w, 1)) return false;
    v = static_cast<std::uint8_t>(w);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint64_t w = 0;
    if (!get(w, 4)) return false;
    v = static_cast<std::uint32_t>(w);
    return true;
  }
  bool u64(std::uint64_t& v) { return get(v, 8); }
  bool hash(blobs::Hash& h) {
    if (in_.size() - at_ < h.bytes.size()) return false;
    std::memcpy(h.bytes.data(), in_.data() + at_, h.bytes.size());
    at_ += h.bytes.size();
    return true;
  }
  // Moves the cursor to the end, so done() holds afterwards. The span points into the input and is
  // valid only as long as that is.
  std::span<const std::uint8_t> rest() {
    auto r = in_.subspan(at_);
    at_ = in_.size();
    return r;
  }
  std::size_t left() const { return in_.size() - at_; }
  bool done() const { return at_ == in_.size(); }

 private:
  // Input that is too short fails before v or the cursor changes. at_ never passes the end, so the
  // subtraction cannot wrap. The bytes 1 and 2 read with n = 2 give 1, then 1 * 256 + 2 = 258.
  bool get(std::uint64_t& v, std::size_t n) {
    if (in_.size() - at_ < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | in_[at_ + i];
    at_ += n;
    return true;
  }
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

void write_spec(Writer& w, const RangeSpec& spec) {
  w.u32(static_cast<std::uint32_t>(spec.entries.size()));
  for (const auto& entry : spec.entries) {
    w.u64(entry.position);
    w.u32(static_cast<std::uint32_t>(entry.ranges.ranges.size()));
    for (const auto& r : entry.ranges.ranges) {
      w.u64(r.start);
      w.u64(r.end);
    }
  }
}

// Each count is checked against the bytes left before resize allocates for it. An entry takes at
// least 12 bytes (8 for its position, 4 for its range count) and a range takes 16: with 30 bytes
// left, an entry count of 2 passes and 3 fails. A spec that decodes completely is still rejected
// if well_formed says no.
bool read_spec(Reader& r, RangeSpec& spec) {
  std::uint32_t count = 0;
  if (!r.u32(count) || count > r.left() / 12) return false;
  spec.entries.resize(count);
  for (auto& entry : spec.entries) {
    std::uint32_t ranges = 0;
    if (!r.u64(entry.position) || !r.u32(ranges) || ranges > r.left() / 16) return false;
    entry.ranges.ranges.resize(ranges);
    for (auto& range : entry.ranges.ranges)
      if (!r.u64(range.start) || !r.u64(range.end)) return false;
  }
  return well_formed(spec);
}

constexpr std::uint8_t request_fetch = 0;
constexpr std::uint8_t request_fetch_many = 1;

}  // namespace

FrameBytes make_frame(FrameKind kind, std::uint32_t stream, std::span<const std::uint8_t> payload) {
  Writer w(kind, stream);
  w.bytes(payload);
  return std::move(w).finish();
}

base::Result<FrameHead> parse_head(std::span<const std::uint8_t, frame_head_size> head) {
  Reader r(head);
  std::uint8_t kind = 0;
  FrameHead out;
  (void)(r.u8(kind) && r.u32(out.stream) && r.u32(out.length));
  // The raw byte is range-checked before the cast, so no value outside accept to reset becomes a
  // FrameKind.
  if (kind < static_cast<std::uint8_t>(FrameKind::accept) || kind > static_cast<std::uint8_t>(FrameKind::reset))
    return base::fail("the peer sent a frame of unknown kind " + std::to_string(kind));
  if (out.length > max_frame_payload) return base::fail("the peer sent a frame that is too large");
  out.kind = static_cast<FrameKind>(kind);
  return out;
}

FrameBytes make_code_frame(FrameKind kind, std::uint32_t stream, std::uint32_t code, std::string_view reason) {
  Writer w(kind, stream);
  w.u32(code);
  // At most 1024 bytes of the reason are sent. It needs no length field, because parse_code_reason
  // takes everything after the code as the reason.
  w.bytes({reinterpret_cast<const std::uint8_t*>(reason.data()), std::min<std::size_t>(reason.size(), 1024)});
  return std::move(w).finish();
}

base::Result<CodeReason> parse_code_reason(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  CodeReason out;
  if (!r.u32(out.code)) return base::fail("the peer sent a malformed close or reset");
  auto rest = r.rest();
  out.reason.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
  return out;
}

FrameBytes make_request_frame(std::uint32_t stream, const Request& request) {
  Writer w(FrameKind::request, stream);
  if (const auto* fetch = std::get_if<FetchRequest>(&request)) {
    w.u8(request_fetch);
    w.bytes(fetch->hash.bytes);
    write_spec(w, fetch->ranges);
  } else {
    const auto& many = std::get<FetchManyRequest>(request);
    w.u8(request_fetch_many);
    w.u32(static_cast<std::uint32_t>(many.hashes.size()));
    for (const auto& h : many.hashes) w.bytes(h.bytes);
    write_spec(w, many.ranges);
  }
  return std::move(w).finish();
}

base::Result<Request> parse_request(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  std::uint8_t kind = 0;
  const auto malformed = [] { return base::fail("the peer sent a malformed request"); };
  if (!r.u8(kind)) return malformed();
  if (kind == request_fetch) {
    FetchRequest fetch;
    // Bytes left over after the last field make the request malformed; they are not ignored.
    if (!r.hash(fetch.hash) || !read_spec(r, fetch.ranges) || !r.done()) return malformed();
    return Request(std::move(fetch));
  }
  if (kind == request_fetch_many) {
    FetchManyRequest many;
    std::uint32_t count = 0;
    // A hash takes 32 bytes, so 100 bytes left allow a count of up to 3.
    if (!r.u32(count) || count > r.left() / 32) return malformed();
    many.hashes.resize(count);
    for (auto& h : many.hashes)
      if (!r.hash(h)) return malformed();
    if (!read_spec(r, many.ranges) || !r.done()) return malformed();
    return Request(std::move(many));
  }
  return malformed();
}

FrameBytes make_blob_frame(std::uint32_t stream, const BlobHead& blob) {
  Writer w(FrameKind::blob, stream);
  w.u64(blob.position);
  w.bytes(blob.hash.bytes);
  w.u64(blob.size);
  return std::move(w).finish();
}

base::Result<BlobHead> parse_blob(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  BlobHead out;
  if (!r.u64(out.position) || !r.hash(out.hash) || !r.u64(out.size) || !r.done())
    return base::fail("the peer sent a malformed blob header");
  return out;
}

// Writes the head and the offset into the front of the given buffer and leaves the bytes from
// data_frame_prefix on as they are, so data already placed there needs no second buffer. The
// length field counts the 8 offset bytes as well as the data.
FrameBytes make_data_frame(std::uint32_t stream, std::uint64_t offset, std::size_t length, FrameBytes buffer) {
  buffer.resize(data_frame_prefix + length);
  const auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) buffer[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  buffer[0] = static_cast<std::uint8_t>(FrameKind::data);
  put(1, stream, 4);
  put(5, static_cast<std::uint32_t>(buffer.size() - frame_head_size), 4);
  put(frame_head_size, offset, 8);
  return buffer;
}

base::Result<DataPiece> parse_data(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  DataPiece out;
  if (!r.u64(out.offset)) return base::fail("the peer sent a malformed data frame");
  out.bytes = r.rest();
  return out;
}

}  // namespace montaro::engine::net::detail
