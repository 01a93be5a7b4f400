#pragma once
// The tagged-field encoding that Resolve's record blobs share: base-128 varints, and records made
// of fields laid end to end, each a tag (number and wire type) and a value.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::resolve {

// Wire types a record may use; 3, 4, 6 and 7 are refused.
enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

struct VarintRead {
  std::uint64_t value = 0;
  std::size_t next = 0;  // the position after the varint
};

// At most 10 bytes; of a tenth only its lowest bit counts. "truncated record" when the data ends
// inside it, "bad varint" when a tenth byte has its high bit set.
base::Result<VarintRead> read_varint(std::string_view bytes, std::size_t at);
void append_varint(std::uint64_t value, std::string& out);

// One field of a record, as views into that record.
struct FieldEntry {
  std::uint64_t number = 0;
  std::uint8_t wire_type = 0;
  std::string_view raw;    // from the first byte of its tag to the end of its value
  std::string_view value;  // after the tag, and after the length for a length-delimited field

  bool is(std::uint64_t n, WireType type) const {
    return number == n && wire_type == static_cast<std::uint8_t>(type);
  }
};

// Every field of a record, in order; an empty record has none. Copying the raw bytes of each
// reproduces the record exactly.
base::Result<std::vector<FieldEntry>> read_record_field(std::string_view record);

// The field that starts at `at`, which then moves past it: the walk of read_record_field one
// field at a time, for readers that keep no list.
base::Result<FieldEntry> next_field(std::string_view record, std::size_t& at);

// Why a field can't be read, for the walks below that build no error until one fails: marker
// lists are read field by field, tens of thousands at a time.
enum class FieldProblem : std::uint8_t {
  none,
  truncated_record,
  bad_varint,
  truncated_field,
  unknown_wire_type,
};

// The varint at `at`, or the problem; `read` is set only when it reads.
inline FieldProblem varint_at(std::string_view bytes, std::size_t at, VarintRead& read) {
  if (at < bytes.size() && (static_cast<std::uint8_t>(bytes[at]) & 0x80) == 0) {
    read = {static_cast<std::uint8_t>(bytes[at]), at + 1};  // the common one-byte case
    return FieldProblem::none;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (at + i >= bytes.size()) return FieldProblem::truncated_record;
    const auto byte = static_cast<std::uint8_t>(bytes[at + i]);
    if (i == 9) {
      if ((byte & 0x80) != 0) return FieldProblem::bad_varint;
      // Of the tenth byte only bit 63 is left to fill.
      value |= static_cast<std::uint64_t>(byte & 0x01) << 63;
      read = {value, at + 10};
      return FieldProblem::none;
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      read = {value, at + i + 1};
      return FieldProblem::none;
    }
  }
  return FieldProblem::bad_varint;  // not reached: the tenth byte returns above
}

// The field that starts at `at`, which then moves past it, or the problem; `field` is set only
// when it reads (and takes the wire type of an unknown one).
inline FieldProblem read_field(std::string_view record, std::size_t& at, FieldEntry& field) {
  VarintRead tag;
  if (const FieldProblem problem = varint_at(record, at, tag); problem != FieldProblem::none)
    return problem;
  const auto wire_type = static_cast<std::uint8_t>(tag.value & 0x07);
  std::size_t value_start = tag.next;
  std::size_t width = 0;
  switch (wire_type) {
    case 0: {
      VarintRead value;
      if (const FieldProblem problem = varint_at(record, value_start, value);
          problem != FieldProblem::none)
        return problem;
      width = value.next - value_start;
      break;
    }
    case 1:
      width = 8;
      break;
    case 5:
      width = 4;
      break;
    case 2: {
      VarintRead length;
      if (const FieldProblem problem = varint_at(record, value_start, length);
          problem != FieldProblem::none)
        return problem;
      value_start = length.next;
      if (length.value > record.size() - value_start) return FieldProblem::truncated_field;
      width = static_cast<std::size_t>(length.value);
      break;
    }
    default:
      field.wire_type = wire_type;
      return FieldProblem::unknown_wire_type;
  }
  if (width > record.size() - value_start) return FieldProblem::truncated_field;
  const std::size_t end = value_start + width;
  field = FieldEntry{.number = tag.value >> 3,
                     .wire_type = wire_type,
                     .raw = record.substr(at, end - at),
                     .value = record.substr(value_start, width)};
  at = end;
  return FieldProblem::none;
}

// The text of a problem; an unknown wire type names the field's.
base::Failure<base::Error> field_failure(FieldProblem problem, const FieldEntry& field);

// Hands every field of the record to `visit`, in order, with read_record_field's checks: a
// record that fails them fails here too, whatever was visited before.
template <class Visit>
base::Status for_each_field(std::string_view record, Visit&& visit) {
  FieldEntry field;
  for (std::size_t at = 0; at < record.size();) {
    if (const FieldProblem problem = read_field(record, at, field); problem != FieldProblem::none)
      return field_failure(problem, field);
    visit(field);
  }
  return {};
}

// The first of the fields with this number and wire type, or none.
const FieldEntry* first_field(const std::vector<FieldEntry>& fields, std::uint64_t number,
                              WireType type);

// The record inside an embedded record header (big-endian 2, then the length of what follows),
// or none when the value doesn't start with one that matches its length.
std::optional<std::string_view> embedded_record(std::string_view value);

// The value of the record's first field, read as length-delimited whatever its tag says.
base::Result<std::string_view> first_field_value(std::string_view record);

// Appends one length-delimited field; `number` must be below 16 (its tag is one byte).
void write_len_field(unsigned number, std::string_view bytes, std::string& out);

// The big-endian 32-bit number at `at`; the caller has checked that four bytes are there.
inline std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  assert(bytes.size() >= 4 && at <= bytes.size() - 4);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}
void append_be32(std::uint32_t value, std::string& out);
// A length written as a big-endian 32-bit field: "a record is too large to write" when it
// doesn't fit.
base::Status append_be32_length(std::uint64_t length, std::string& out);

}  // namespace montaro::resolve
