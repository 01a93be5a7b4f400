/*
 * Works out which bytes of which blobs a request still has to fetch, and holds the range
 * arithmetic for that. A RangeSpec is a list sorted by position in which an entry's ranges hold
 * for its own position and the later ones up to the next entry, so long runs of blobs take one
 * entry. missing_parts walks the requested blobs, lets missing_of clip each wanted set to the
 * blob's size and subtract what is present, and has SpecBuilder pack the results into that form
 * again. An empty optional from it means nothing is left to ask for.
 */
#include "engine/net/detail/ranges.hpp"

#include <algorithm>
#include <limits>

#include "base/try.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net {

RangeSet RangeSet::all() {
  return RangeSet{{blobs::ByteRange{0, std::numeric_limits<std::uint64_t>::max()}}};
}

// Entries must ascend by position, since the scan stops at the first one past it. Positions before
// the first entry get the static empty set, and otherwise the reference points into this spec and
// lasts no longer than its entries.
const RangeSet& RangeSpec::at(std::uint64_t position) const {
  static const RangeSet nothing;
  const RangeSet* found = &nothing;
  for (const Entry& entry : entries) {
    if (entry.position > position) break;
    found = &entry.ranges;
  }
  return *found;
}

RangeSpec RangeSpec::blob() { return RangeSpec{{{0, RangeSet::all()}, {1, RangeSet::none()}}}; }

RangeSpec RangeSpec::everything() { return RangeSpec{{{0, RangeSet::all()}}}; }

namespace detail {

// A range that starts at or past the size disappears: {12,20} against size 10 would become
// {12,10}, which is dropped.
RangeSet clipped(const RangeSet& set, std::uint64_t size) {
  RangeSet out;
  for (const blobs::ByteRange& r : set.ranges) {
    std::uint64_t end = std::min(r.end, size);
    if (r.start < end) out.ranges.push_back({r.start, end});
  }
  return out;
}

// The start moves right past each present piece, and the gap before a piece is what is missing.
// Wanted {3,7} with {0,4} and {6,9} present: start goes to 4, {4,6} is put out, start goes to 9
// and the range ends. Present pieces must ascend, or the early break would skip some.
RangeSet without(const RangeSet& set, const std::vector<blobs::ByteRange>& present) {
  RangeSet out;
  for (const blobs::ByteRange& r : set.ranges) {
    std::uint64_t start = r.start;
    for (const blobs::ByteRange& p : present) {
      if (p.end <= start) continue;
      if (p.start >= r.end) break;
      if (p.start > start) out.ranges.push_back({start, p.start});
      start = std::max(start, p.end);
      if (start >= r.end) break;
    }
    if (start < r.end) out.ranges.push_back({start, r.end});
  }
  return out;
}

bool well_formed(const RangeSet& set) {
  std::uint64_t last_end = 0;
  for (std::size_t i = 0; i < set.ranges.size(); ++i) {
    const blobs::ByteRange& r = set.ranges[i];
    if (r.start >= r.end) return false;
    // Touching ranges are refused as well as overlapping ones: {0,3},{3,5} must be written {0,5}.
    // The first range is exempt so that it may start at 0.
    if (i > 0 && r.start <= last_end) return false;
    last_end = r.end;
  }
  return true;
}

bool well_formed(const RangeSpec& spec) {
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    if (i > 0 && spec.entries[i].position <= spec.entries[i - 1].position) return false;
    if (!well_formed(spec.entries[i].ranges)) return false;
  }
  return true;
}

bool reaches_children(const RangeSpec& spec) {
  // Position 1 may take its ranges from the entry at 0.
  if (!spec.at(1).empty()) return true;
  for (const auto& entry : spec.entries)
    if (entry.position > 1 && !entry.ranges.empty()) return true;
  return false;
}

// Call it for every position in ascending order, empty sets included: a skipped position would
// inherit the ranges of the one before. Sets equal to the last entry, and empty ones before any
// entry, add nothing because at() already answers the same without them.
void SpecBuilder::add(std::uint64_t position, RangeSet ranges) {
  if (!ranges.empty()) any_ = true;
  if (!spec_.entries.empty() && spec_.entries.back().ranges == ranges) return;
  if (spec_.entries.empty() && ranges.empty()) return;
  spec_.entries.push_back({position, std::move(ranges)});
}

std::optional<RangeSpec> SpecBuilder::finish(std::uint64_t end_position) && {
  if (!any_) return std::nullopt;
  // A set any_ means at least one entry exists. The closing empty entry keeps positions from
  // end_position on from inheriting the last ranges.
  if (!spec_.entries.back().ranges.empty())
    spec_.entries.push_back({end_position, RangeSet::none()});
  return std::move(spec_);
}

}  // namespace detail

namespace {

// What of one blob's wanted ranges the store lacks.
base::Result<RangeSet> missing_of(blobs::BlobStore& store, const blobs::Hash& hash,
                                  const RangeSet& wanted) {
  if (wanted.empty()) return RangeSet{};
  MONTARO_TRY(auto status, store.status(hash));
  // The size of an absent blob is not known here, so the wanted ranges go out unclipped, open end
  // included.
  if (status.state == blobs::BlobState::absent) return wanted;
  MONTARO_TRY(auto present, store.present_ranges(hash));
  RangeSet want = detail::clipped(wanted, status.size);
  if (status.size == 0) return RangeSet{};
  RangeSet missing = detail::without(want, present);
  // Every byte arrived but the blob was never finished (cut off just then): check it now; data
  // that fails its hash is dropped and wanted again.
  if (missing.empty() && status.state == blobs::BlobState::partial && !store.finish_partial(hash)) {
    return wanted;
  }
  return missing;
}

}  // namespace

base::Result<std::optional<Request>> missing_parts(blobs::BlobStore& store,
                                                   const Request& request) {
  if (const auto* many = std::get_if<FetchManyRequest>(&request)) {
    detail::SpecBuilder builder;
    for (std::uint64_t i = 0; i < many->hashes.size(); ++i) {
      MONTARO_TRY(auto missing, missing_of(store, many->hashes[i], many->ranges.at(i)));
      builder.add(i, std::move(missing));
    }
    // The hash list is kept whole even where a blob is complete, because positions in the spec are
    // indexes into it.
    auto spec = std::move(builder).finish(many->hashes.size());
    if (!spec) return std::optional<Request>();
    return std::optional<Request>(FetchManyRequest{many->hashes, std::move(*spec)});
  }
  const auto& fetch = std::get<FetchRequest>(request);
  MONTARO_TRY(auto root_missing, missing_of(store, fetch.hash, fetch.ranges.at(0)));
  if (!detail::reaches_children(fetch.ranges)) {
    if (root_missing.empty()) return std::optional<Request>();
    // The empty entry at 1 stops the children from inheriting what the root lacks.
    return std::optional<Request>(
        FetchRequest{fetch.hash, RangeSpec{{{0, std::move(root_missing)}, {1, {}}}}});
  }
  // Read after missing_of, which may itself have finished a partial root.
  MONTARO_TRY(auto root_status, store.status(fetch.hash));
  if (root_status.state != blobs::BlobState::complete) {
    // The children are known only once the sequence is here: ask for all of it, and for the
    // children as asked.
    MONTARO_TRY(auto whole_root, missing_of(store, fetch.hash, RangeSet::all()));
    root_missing = std::move(whole_root);
    RangeSpec spec = fetch.ranges;
    auto tail = std::find_if(spec.entries.begin(), spec.entries.end(),
                             [](auto& e) { return e.position >= 1; });
    std::vector<RangeSpec::Entry> entries{{0, std::move(root_missing)}};
    // Without an entry at 1 the children inherited from position 0, whose ranges are now narrowed
    // to what the root lacks. For everything() with 1000 of 5000 root bytes held, the result is
    // {0: {1000,5000}}, {1: all}; leaving out the second entry would cut the first 1000 bytes off
    // every child.
    if (tail == spec.entries.end() || tail->position > 1)
      entries.push_back({1, fetch.ranges.at(1)});
    entries.insert(entries.end(), tail, spec.entries.end());
    return std::optional<Request>(FetchRequest{fetch.hash, RangeSpec{std::move(entries)}});
  }
  MONTARO_TRY(auto sequence, store.read(fetch.hash));
  MONTARO_TRY(auto children, blobs::split_hash_sequence(sequence));
  detail::SpecBuilder builder;
  builder.add(0, std::move(root_missing));
  // Child k sits at position k + 1, as position 0 is the sequence itself.
  for (std::uint64_t k = 0; k < children.size(); ++k) {
    MONTARO_TRY(auto missing, missing_of(store, (children)[k], fetch.ranges.at(k + 1)));
    builder.add(k + 1, std::move(missing));
  }
  auto spec = std::move(builder).finish(children.size() + 1);
  if (!spec) return std::optional<Request>();
  return std::optional<Request>(FetchRequest{fetch.hash, std::move(*spec)});
}

}  // namespace montaro::engine::net
