#include "app/resolve/clip_markers.hpp"

#include <algorithm>

#include "app/resolve/blob_frame.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/try.hpp"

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

// The first field of the number and wire type in a record, every field of it checked.
base::Result<std::optional<FieldEntry>> first_of(std::string_view record, std::uint64_t number,
                                                 WireType type) {
  std::optional<FieldEntry> found;
  MONTARO_TRY_VOID(for_each_field(record, [&](const FieldEntry& field) {
    if (!found && field.is(number, type)) found = field;
  }));
  return found;
}

// The frame, from the position record's field 1 in zigzag form.
base::Result<std::int64_t> marker_frame(std::string_view position) {
  MONTARO_TRY(const auto frame, first_of(position, 1, WireType::varint));
  if (!frame) return unknown_marker();
  MONTARO_TRY(const VarintRead v, read_varint(frame->value, 0));
  return static_cast<std::int64_t>((v.value >> 1) ^ (~(v.value & 1) + 1));
}

// Whether the third text of the info record, inside the embedded record of the marker's field 2,
// is an own marker name. Own names are ASCII, so the stored bytes tell as well as their text
// would: an ill-formed byte is never part of one.
base::Result<bool> marker_named_own(std::string_view details) {
  const auto inner = embedded_record(details);
  if (!inner) return unknown_marker();
  MONTARO_TRY(const auto info_field, first_of(*inner, 1, WireType::length_delimited));
  if (!info_field) return unknown_marker();
  MONTARO_TRY(const std::string_view info, first_field_value(info_field->raw));
  std::size_t texts = 0;
  std::string_view name;
  MONTARO_TRY_VOID(for_each_field(info, [&](const FieldEntry& field) {
    if (field.is(3, WireType::length_delimited) && ++texts == 3) name = field.value;
  }));
  return own_marker_name(name);
}

base::Result<MarkerEntry> decode_marker(std::string_view record) {
  std::optional<FieldEntry> position, details;
  bool any = false;
  MONTARO_TRY_VOID(for_each_field(record, [&](const FieldEntry& field) {
    any = true;
    if (!position && field.is(1, WireType::length_delimited)) position = field;
    if (!details && field.is(2, WireType::length_delimited)) details = field;
  }));
  if (!any || !position) return unknown_marker();
  MONTARO_TRY(const std::int64_t frame, marker_frame(position->value));
  if (!details) return unknown_marker();
  MONTARO_TRY(const bool own, marker_named_own(details->value));
  return MarkerEntry{.record = std::string(record), .frame = frame, .own = own};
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
