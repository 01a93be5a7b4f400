#include "app/resolve/clip_markers.hpp"

#include <algorithm>

#include "app/resolve/blob_frame.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::resolve {
namespace {

constexpr BlobKind k_markers_kind{.name = "BlobData", .version = 10001};

base::Failure<base::Error> unknown_blob() {
  return base::fail(base::Error("a clip's markers have an unknown layout"));
}
base::Failure<base::Error> unknown_marker() {
  return base::fail(base::Error("a clip marker has an unknown layout"));
}

bool ascii_digits_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The frame, from the position record's field 1 in zigzag form.
base::Result<std::int64_t> marker_frame(std::string_view position) {
  MONTARO_TRY(const auto fields, read_record_field(position));
  const FieldEntry* frame = first_field(fields, 1, WireType::varint);
  if (frame == nullptr) return unknown_marker();
  MONTARO_TRY(const VarintRead v, read_varint(frame->value, 0));
  return static_cast<std::int64_t>((v.value >> 1) ^ (~(v.value & 1) + 1));
}

// The third text of the info record, inside the embedded record of the marker's field 2.
base::Result<std::string> marker_name(std::string_view details) {
  const auto inner = embedded_record(details);
  if (!inner) return unknown_marker();
  MONTARO_TRY(const auto fields, read_record_field(*inner));
  const FieldEntry* info_field = first_field(fields, 1, WireType::length_delimited);
  if (info_field == nullptr) return unknown_marker();
  MONTARO_TRY(const std::string_view info, first_field_value(info_field->raw));
  MONTARO_TRY(const auto info_fields, read_record_field(info));
  std::size_t texts = 0;
  for (const FieldEntry& field : info_fields) {
    if (field.is(3, WireType::length_delimited) && ++texts == 3) {
      return base::lossy_utf8(field.value, base::Lossy::each_maximal_part);
    }
  }
  return std::string();
}

base::Result<MarkerEntry> decode_marker(std::string_view record) {
  MONTARO_TRY(const auto fields, read_record_field(record));
  if (fields.empty()) return unknown_marker();
  const FieldEntry* position = first_field(fields, 1, WireType::length_delimited);
  if (position == nullptr) return unknown_marker();
  MONTARO_TRY(const std::int64_t frame, marker_frame(position->value));
  const FieldEntry* details = first_field(fields, 2, WireType::length_delimited);
  if (details == nullptr) return unknown_marker();
  MONTARO_TRY(const std::string name, marker_name(details->value));
  return MarkerEntry{.record = std::string(record), .frame = frame, .own = own_marker_name(name)};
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
  MONTARO_TRY(const std::string payload, zstd_decompress_limited(*data, k_blob_limit));
  MONTARO_TRY(const auto fields, read_record_field(payload));
  if (fields.size() != 1 || !fields[0].is(2, WireType::length_delimited)) return unknown_blob();
  MONTARO_TRY(const auto list, read_record_field(fields[0].value));

  std::vector<MarkerEntry> markers;
  markers.reserve(list.size());
  for (const FieldEntry& field : list) {
    if (!field.is(2, WireType::length_delimited)) return unknown_blob();
    MONTARO_TRY(MarkerEntry marker, decode_marker(field.value));
    markers.push_back(std::move(marker));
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
