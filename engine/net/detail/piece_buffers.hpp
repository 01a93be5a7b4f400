#pragma once
// The buffers of data pieces one link has finished with, kept for its next pieces: a transfer then
// reuses a few megabytes instead of asking the allocator, and through it the kernel, for fresh
// memory for every piece. Any thread.

#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/net/detail/wire.hpp"

namespace montaro::engine::net::detail {

class PieceBuffers {
 public:
  // Empty, with room for a data frame when one was kept.
  FrameBytes take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    FrameBytes out = std::move(kept_.back());
    kept_.pop_back();
    return out;
  }

  // Kept when it has room for a data frame and few are kept already.
  void give(FrameBytes buffer) {
    if (buffer.capacity() < data_frame_prefix + data_piece) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < most_kept) kept_.push_back(std::move(buffer));
  }

 private:
  // About what a link has in flight: its queue of frames to write and a batch read ahead.
  static constexpr std::size_t most_kept = 16;
  std::mutex mutex_;
  std::vector<FrameBytes> kept_;
};

}  // namespace montaro::engine::net::detail
