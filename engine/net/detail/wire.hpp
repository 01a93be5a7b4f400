#pragma once
// The frames of one connection. Each is a 9-byte head (kind, stream id, payload length, all
// big-endian) and its payload. Stream 0 is the connection itself; the dialing side opens the
// others, one per request.

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

enum class FrameKind : std::uint8_t {
  accept = 1,   // stream 0: the serving side takes the connection
  close = 2,    // stream 0: code and reason; nothing follows
  request = 3,  // opens a stream with an encoded request
  blob = 4,     // a blob of the answer begins: position, hash, size
  data = 5,     // bytes of the current blob at an offset
  end = 6,      // the answer is complete
  reset = 7,    // the stream ends early: code and reason (either side)
};

inline constexpr std::size_t frame_head_size = 9;
// Large enough for a request of many hashes, small enough to bound what one frame can cost.
inline constexpr std::uint32_t max_frame_payload = 4 * 1024 * 1024;
// Data frames carry at most this much; reading and writing work in pieces of this size.
inline constexpr std::uint32_t data_piece = 256 * 1024;

// Stream reset codes.
inline constexpr std::uint32_t reset_cancelled = 0;
inline constexpr std::uint32_t reset_permission = 1;  // reason "permission"
inline constexpr std::uint32_t reset_failed = 2;      // the serving side could not answer
// Reason "no right": refused because the peer's person may not have it; older peers read it as a
// failure of the request.
inline constexpr std::uint32_t reset_no_right = 3;

struct FrameHead {
  FrameKind kind{};
  std::uint32_t stream = 0;
  std::uint32_t length = 0;
};

// Frame bytes are allocated without zeroing them: every byte is written before the frame is
// sent, or filled by a read before it is looked at.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// A whole frame, head included, ready to write; or a frame's payload as it was read.
using FrameBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

FrameBytes make_frame(FrameKind kind, std::uint32_t stream, std::span<const std::uint8_t> payload);
base::Result<FrameHead> parse_head(std::span<const std::uint8_t, frame_head_size> head);

struct CodeReason {
  std::uint32_t code = 0;
  std::string reason;
};
FrameBytes make_code_frame(FrameKind kind, std::uint32_t stream, std::uint32_t code, std::string_view reason);
base::Result<CodeReason> parse_code_reason(std::span<const std::uint8_t> payload);

FrameBytes make_request_frame(std::uint32_t stream, const Request& request);
base::Result<Request> parse_request(std::span<const std::uint8_t> payload);

struct BlobHead {
  std::uint64_t position = 0;
  blobs::Hash hash;
  std::uint64_t size = 0;
};
FrameBytes make_blob_frame(std::uint32_t stream, const BlobHead& blob);
base::Result<BlobHead> parse_blob(std::span<const std::uint8_t> payload);

// A data frame with room for `length` bytes after the offset, in `buffer`'s memory when it has
// room; the caller fills them in.
FrameBytes make_data_frame(std::uint32_t stream, std::uint64_t offset, std::size_t length, FrameBytes buffer = {});
inline constexpr std::size_t data_frame_prefix = frame_head_size + 8;
struct DataPiece {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};
base::Result<DataPiece> parse_data(std::span<const std::uint8_t> payload);

}  // namespace montaro::engine::net::detail
