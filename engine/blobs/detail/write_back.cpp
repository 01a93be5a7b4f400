#include "engine/blobs/detail/write_back.hpp"

namespace montaro::engine::blobs::detail {

WriteBack::Steps WriteBack::wrote(const ByteRange& written) {
  Steps steps{written, {}};
  if (written.end <= written.start) return steps;
  // A run written in order grows the newest piece, so the waits come in whole pieces.
  if (!pending_.empty() && pending_.back().end == written.start &&
      written.end - pending_.back().start <= piece_) {
    pending_.back().end = written.end;
  } else {
    pending_.push_back(written);
  }
  in_flight_ += written.end - written.start;
  while (in_flight_ > bound_ && !pending_.empty()) {
    ByteRange& oldest = pending_.front();
    const std::uint64_t take = std::min(piece_, oldest.end - oldest.start);
    steps.wait.push_back({oldest.start, oldest.start + take});
    in_flight_ -= take;
    oldest.start += take;
    if (oldest.start == oldest.end) pending_.pop_front();
  }
  return steps;
}

}  // namespace montaro::engine::blobs::detail
