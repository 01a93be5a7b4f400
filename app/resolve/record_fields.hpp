#pragma once
// The tagged-field encoding that Resolve's record blobs share: base-128 varints, and records made
// of fields laid end to end, each a tag (number and wire type) and a value.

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

// Hands every field of the record to `visit`, in order, with read_record_field's checks: a
// record that fails them fails here too, whatever was visited before.
template <class Visit>
base::Status for_each_field(std::string_view record, Visit&& visit) {
  for (std::size_t at = 0; at < record.size();) {
    auto field = next_field(record, at);
    if (!field) return base::fail(std::move(field.error()));
    visit(*field);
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
std::uint32_t read_be32(std::string_view bytes, std::size_t at);
void append_be32(std::uint32_t value, std::string& out);
// A length written as a big-endian 32-bit field: "a record is too large to write" when it
// doesn't fit.
base::Status append_be32_length(std::uint64_t length, std::string& out);

}  // namespace montaro::resolve
