#pragma once
// Byte-range arithmetic of blob requests.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

// The part of the set below `size`.
RangeSet clipped(const RangeSet& set, std::uint64_t size);
// The part of the set that none of the (sorted, disjoint) present ranges covers.
RangeSet without(const RangeSet& set, const std::vector<blobs::ByteRange>& present);
// Sorted, disjoint, non-empty ranges; entries in increasing position order.
bool well_formed(const RangeSet& set);
bool well_formed(const RangeSpec& spec);
// Whether any position after the first is wanted.
bool reaches_children(const RangeSpec& spec);

// Builds a compact RangeSpec one position after another.
class SpecBuilder {
 public:
  void add(std::uint64_t position, RangeSet ranges);
  // None when no position wants anything; otherwise ends with an empty entry at `end_position`.
  std::optional<RangeSpec> finish(std::uint64_t end_position) &&;

 private:
  RangeSpec spec_;
  bool any_ = false;
};

}  // namespace montaro::engine::net::detail
