// Peer wire frames and the range specifications in requests, as another PC sends them. The
// encoding is canonical: a payload that reads writes back to the same bytes. The range arithmetic
// on what was read keeps its sets sorted, disjoint and within what was asked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/net/detail/ranges.hpp"
#include "engine/net/detail/wire.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::engine;
using namespace montaro::engine::net;
using namespace montaro::engine::net::detail;

// Skips the head, as the payload readers take only what follows it. The frame must hold at least
// frame_head_size bytes, and the view points into it, so it must not outlive the frame.
std::span<const std::uint8_t> payload_of(const FrameBytes& frame) {
  return std::span<const std::uint8_t>(frame).subspan(frame_head_size);
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Ranges are half-open: 3 to 7 covers 3 and 6 but not 7, which is why callers test end - 1.
bool covers(const RangeSet& set, std::uint64_t at) {
  return std::any_of(set.ranges.begin(), set.ranges.end(), [&](const montaro::engine::blobs::ByteRange& r) {
    return r.start <= at && at < r.end;
  });
}

void check_ranges(const RangeSpec& spec) {
  FUZZ_CHECK(well_formed(spec));
  (void)reaches_children(spec);
  const RangeSet none;
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    const RangeSet& set = spec.entries[i].ranges;
    const RangeSet& other = i + 1 < spec.entries.size() ? spec.entries[i + 1].ranges : none;
    // Compares addresses, so returning an equal set from elsewhere, or a copy, would fail.
    FUZZ_CHECK(&spec.at(spec.entries[i].position) == &set);
    // A last end above 2 makes this size cut into the set: 10 gives 6. Halving first keeps the + 1
    // from overflowing.
    const std::uint64_t size = set.ranges.empty() ? 0 : set.ranges.back().end / 2 + 1;
    const RangeSet clip = clipped(set, size);
    FUZZ_CHECK(well_formed(clip));
    for (const auto& r : clip.ranges) FUZZ_CHECK(r.end <= size && covers(set, r.start) && covers(set, r.end - 1));
    const RangeSet rest = without(set, other.ranges);
    FUZZ_CHECK(well_formed(rest));
    for (const auto& r : rest.ranges) {
      FUZZ_CHECK(covers(set, r.start) && covers(set, r.end - 1));
      // Taking 4 to 6 out of 0 to 10 leaves 0 to 4 and 6 to 10, whose edge bytes 0, 3, 6 and 9 lie
      // outside what was removed.
      FUZZ_CHECK(!covers(other, r.start) && !covers(other, r.end - 1));
    }
  }
  // Built again one position after another, ending past the last position (as callers do).
  if (!spec.entries.empty() && spec.entries.back().position == UINT64_MAX) return;
  SpecBuilder builder;
  for (const auto& entry : spec.entries) builder.add(entry.position, entry.ranges);
  // The return above rules out the one position where + 1 would wrap to 0.
  const std::uint64_t end = spec.entries.empty() ? 1 : spec.entries.back().position + 1;
  if (auto built = std::move(builder).finish(end)) {
    FUZZ_CHECK(well_formed(*built));
    for (const auto& entry : spec.entries) FUZZ_CHECK(built->at(entry.position) == entry.ranges);
  }
}

}  // namespace

// The first byte modulo 5 picks the reader, so 7 picks requests, and the rest is its payload.
// Input that a reader refuses ends the run without a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  constexpr std::uint32_t stream = 5;
  switch (data[0] % 5) {
    case 0: {
      if (payload.size() < frame_head_size) break;
      auto head = parse_head(payload.first<frame_head_size>());
      if (!head) break;
      FUZZ_CHECK(head->length <= max_frame_payload);
      // Capped so that a head claiming a large length costs little memory. The length read back is
      // therefore compared with the body: 64 for a claim of 1000.
      const std::vector<std::uint8_t> body(std::min<std::size_t>(head->length, 64));
      auto frame = make_frame(head->kind, head->stream, body);
      auto again = parse_head(std::span<const std::uint8_t>(frame).first<frame_head_size>());
      FUZZ_CHECK(again && again->kind == head->kind && again->stream == head->stream && again->length == body.size());
      break;
    }
    case 1: {
      auto code = parse_code_reason(payload);
      if (!code) break;
      auto frame = make_code_frame(FrameKind::reset, stream, code->code, code->reason);
      if (code->reason.size() <= 1024) FUZZ_CHECK(same(payload_of(frame), payload));
      break;
    }
    case 2: {
      auto request = parse_request(payload);
      if (!request) break;
      FUZZ_CHECK(same(payload_of(make_request_frame(stream, *request)), payload));
      // std::get throws if the request holds neither type, so a further kind of request would need
      // its own branch.
      if (const auto* fetch = std::get_if<FetchRequest>(&*request)) check_ranges(fetch->ranges);
      else check_ranges(std::get<FetchManyRequest>(*request).ranges);
      break;
    }
    case 3: {
      auto blob = parse_blob(payload);
      if (!blob) break;
      FUZZ_CHECK(same(payload_of(make_blob_frame(stream, *blob)), payload));
      break;
    }
    default: {
      auto piece = parse_data(payload);
      if (!piece) break;
      auto frame = make_data_frame(stream, piece->offset, piece->bytes.size());
      // make_data_frame is given only the byte count, so the bytes must be copied in behind the
      // prefix before comparing.
      std::copy(piece->bytes.begin(), piece->bytes.end(), frame.begin() + data_frame_prefix);
      FUZZ_CHECK(same(payload_of(frame), payload));
      break;
    }
  }
  return 0;
}
