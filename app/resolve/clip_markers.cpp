#include "app/resolve/clip_markers.hpp"

#include <algorithm>

#include "app/resolve/blob_frame.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/try.hpp"

namespace montaro::resolve {
namespace {

constexpr BlobKind k_markers_kind{.name = "BlobData", .version = 10001};
constexpr std::size_t k_kept_buffer = 1 << 20;

base::Failure<base::Error> unknown_blob() {
  return base::fail(base::Error("a clip's markers have an unknown layout"));
}
base::Failure<base::Error> unknown_marker() {
  return base::fail(base::Error("a clip marker has an unknown layout"));
}

bool ascii_digits_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reading one marker builds no error value until it fails: a project holds tens of thousands.
// A walk stops at the first field that doesn't read and keeps its problem; a layout that is not
// a marker's is told apart from that.
enum class MarkerRead : std::uint8_t { ok, bad_field, unknown };

struct MarkerWalk {
  FieldProblem problem = FieldProblem::none;
  FieldEntry field;  // the one that didn't read

  // Every field of the record, in order, to `visit`; false at the first that doesn't read.
  template <class Visit>
  bool each(std::string_view record, Visit&& visit) {
    FieldEntry next;
    for (std::size_t at = 0; at < record.size();) {
      problem = read_field(record, at, next);
      if (problem != FieldProblem::none) {
        field = next;
        return false;
      }
      visit(next);
    }
    return true;
  }
};

// The frame, from the position record's field 1 in zigzag form.
MarkerRead marker_frame(std::string_view position, MarkerWalk& walk, std::int64_t& frame) {
  std::optional<std::string_view> value;
  if (!walk.each(position, [&](const FieldEntry& f) {
        if (!value && f.is(1, WireType::varint)) value = f.value;
      }))
    return MarkerRead::bad_field;
  if (!value) return MarkerRead::unknown;
  VarintRead v;
  walk.problem = varint_at(*value, 0, v);
  if (walk.problem != FieldProblem::none) return MarkerRead::bad_field;
  frame = static_cast<std::int64_t>((v.value >> 1) ^ (~(v.value & 1) + 1));
  return MarkerRead::ok;
}

// Whether the third text of the info record, inside the embedded record of the marker's field 2,
// is an own marker name. Own names are ASCII, so the stored bytes tell as well as their text
// would: an ill-formed byte is never part of one.
MarkerRead marker_named_own(std::string_view details, MarkerWalk& walk, bool& own) {
  const auto inner = embedded_record(details);
  if (!inner) return MarkerRead::unknown;
  std::optional<std::string_view> info_raw;
  if (!walk.each(*inner, [&](const FieldEntry& f) {
        if (!info_raw && f.is(1, WireType::length_delimited)) info_raw = f.raw;
      }))
    return MarkerRead::bad_field;
  if (!info_raw) return MarkerRead::unknown;
  // The field's value read as length-delimited whatever its tag says.
  VarintRead tag, length;
  walk.problem = varint_at(*info_raw, 0, tag);
  if (walk.problem == FieldProblem::none) walk.problem = varint_at(*info_raw, tag.next, length);
  if (walk.problem == FieldProblem::none && length.value > info_raw->size() - length.next) {
    walk.problem = FieldProblem::truncated_field;
  }
  if (walk.problem != FieldProblem::none) return MarkerRead::bad_field;
  const std::string_view info =
      info_raw->substr(length.next, static_cast<std::size_t>(length.value));

  std::size_t texts = 0;
  std::string_view name;
  if (!walk.each(info, [&](const FieldEntry& f) {
        if (f.is(3, WireType::length_delimited) && ++texts == 3) name = f.value;
      }))
    return MarkerRead::bad_field;
  own = own_marker_name(name);
  return MarkerRead::ok;
}

MarkerRead decode_marker(std::string_view record, MarkerWalk& walk, MarkerEntry& marker) {
  std::optional<std::string_view> position, details;
  if (!walk.each(record, [&](const FieldEntry& f) {
        if (!position && f.is(1, WireType::length_delimited)) position = f.value;
        if (!details && f.is(2, WireType::length_delimited)) details = f.value;
      }))
    return MarkerRead::bad_field;
  if (!position) return MarkerRead::unknown;
  if (const MarkerRead read = marker_frame(*position, walk, marker.frame); read != MarkerRead::ok)
    return read;
  if (!details) return MarkerRead::unknown;
  if (const MarkerRead read = marker_named_own(*details, walk, marker.own); read != MarkerRead::ok)
    return read;
  marker.record.assign(record);
  return MarkerRead::ok;
}

}  // namespace

bool own_marker_name(std::string_view name) {
  for (std::string_view prefix : {"Flag ", "Note ", "Clip "}) {
    if (name.starts_with(prefix)) {
      const std::string_view digits = name.substr(prefix.size());
      return digits.size() >= 2 && ascii_digits_only(digits);
    }
  }
  constexpr std::string_view review = "Review ";
  if (!name.starts_with(review)) return false;
  const std::string_view digits = name.substr(review.size());
  return digits.size() >= 3 && ascii_digits_only(digits);
}

base::Result<std::vector<MarkerEntry>> decode_clip_markers(std::string_view blob) {
  const auto data = framed_blob_data(blob, k_markers_kind);
  if (!data) return unknown_blob();
  // One payload buffer per thread, reused: the writer and the self-check decode every marked
  // clip in turn. A large one is let go rather than kept for the next small one.
  thread_local std::string buffer;
  struct Trim {
    ~Trim() {
      if (buffer.capacity() > k_kept_buffer) std::string().swap(buffer);
    }
  } trim;
  MONTARO_TRY_VOID(zstd_decompress_limited_into(*data, k_blob_limit, buffer));
  const std::string_view payload = buffer;
  // The payload is one list field; the list holds only marker fields.
  if (payload.empty()) return unknown_blob();
  std::size_t at = 0;
  MONTARO_TRY(const FieldEntry outer, next_field(payload, at));
  if (at != payload.size() || !outer.is(2, WireType::length_delimited)) return unknown_blob();

  std::vector<MarkerEntry> markers;
  markers.reserve(8);  // most clips have a few; growing from one costs several moves
  MarkerWalk walk;
  FieldEntry field;
  for (std::size_t next = 0; next < outer.value.size();) {
    walk.problem = read_field(outer.value, next, field);
    if (walk.problem != FieldProblem::none) return field_failure(walk.problem, field);
    if (!field.is(2, WireType::length_delimited)) return unknown_blob();
    switch (decode_marker(field.value, walk, markers.emplace_back())) {
      case MarkerRead::ok:
        break;
      case MarkerRead::bad_field:
        return field_failure(walk.problem, walk.field);
      case MarkerRead::unknown:
        return unknown_marker();
    }
  }
  return markers;
}

base::Result<std::string> encode_clip_markers(std::span<const MarkerEntry> markers) {
  std::string list;
  for (const MarkerEntry& marker : markers) write_len_field(2, marker.record, list);
  std::string payload;
  write_len_field(2, list, payload);
  return frame_blob(payload, k_markers_kind);
}

}  // namespace montaro::resolve
