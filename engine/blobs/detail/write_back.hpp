#pragma once
// When the bytes of a data file being written go to the disk. Each written range is handed to the
// disk at once, so the writing of a large transfer runs beside it rather than all at its end; once
// more than a bound is handed over and not known to be on the disk, the writer waits for the
// oldest, so the memory of unwritten data stays bounded and the final flush has little left.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/blobs/blob_store.hpp"

namespace montaro::engine::blobs::detail {

class WriteBack {
 public:
  // Ranges are waited for in pieces of at most `piece` bytes, oldest first.
  WriteBack(std::uint64_t bound, std::uint64_t piece) : bound_(bound), piece_(piece) {}

  struct Steps {
    ByteRange start;                // hand these bytes to the disk now
    std::vector<ByteRange> wait;    // then wait until these are on it, in order
    bool operator==(const Steps&) const = default;
  };
  // What to do once `written` is written.
  Steps wrote(const ByteRange& written);
  std::uint64_t in_flight() const { return in_flight_; }

 private:
  std::uint64_t bound_;
  std::uint64_t piece_;
  std::deque<ByteRange> pending_;  // handed over, oldest first; neighbours already joined
  std::uint64_t in_flight_ = 0;
};

}  // namespace montaro::engine::blobs::detail
