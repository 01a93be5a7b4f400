/*
 * Wraps the header's inline walks in Result-returning readers and supplies the append side of the
 * same encoding. A failed read comes back as a FieldProblem, which field_failure turns into error
 * text only then. Fields and values are views into the caller's bytes, so those bytes must outlive
 * them.
 */
#include "app/resolve/record_fields.hpp"

#include <cassert>
#include <limits>

#include "base/try.hpp"

namespace montaro::resolve {

base::Result<VarintRead> read_varint(std::string_view bytes, std::size_t at) {
  VarintRead read;
  // An empty field is enough here: varint_at never reports unknown_wire_type, the one problem
  // whose text reads the field.
  if (const FieldProblem problem = varint_at(bytes, at, read); problem != FieldProblem::none)
    return field_failure(problem, {});
  return read;
}

void append_varint(std::uint64_t value, std::string& out) {
  // Low seven bits go first, the high bit marking that more follow: 300 becomes 0xAC 0x02, and 0
  // still writes one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

base::Failure<base::Error> field_failure(FieldProblem problem, const FieldEntry& field) {
  switch (problem) {
    case FieldProblem::truncated_record:
      return base::fail(base::Error("truncated record"));
    case FieldProblem::bad_varint:
      return base::fail(base::Error("bad varint"));
    case FieldProblem::truncated_field:
      return base::fail(base::Error("truncated field"));
    case FieldProblem::unknown_wire_type:
      return base::fail("unknown wire type " + std::to_string(field.wire_type));
    case FieldProblem::none:
      break;
  }
  return base::fail(base::Error("a field was read as failed without a reason"));
}

base::Result<FieldEntry> next_field(std::string_view record, std::size_t& at) {
  FieldEntry field;
  // On failure `at` stays at the start of the field that couldn't be read.
  if (const FieldProblem problem = read_field(record, at, field); problem != FieldProblem::none)
    return field_failure(problem, field);
  return field;
}

base::Result<std::vector<FieldEntry>> read_record_field(std::string_view record) {
  std::vector<FieldEntry> fields;
  MONTARO_TRY_VOID(
      for_each_field(record, [&](const FieldEntry& field) { fields.push_back(field); }));
  return fields;
}

const FieldEntry* first_field(const std::vector<FieldEntry>& fields, std::uint64_t number,
                              WireType type) {
  for (const FieldEntry& field : fields) {
    if (field.is(number, type)) return &field;
  }
  return nullptr;
}

std::optional<std::string_view> embedded_record(std::string_view value) {
  // The size test must come first: it keeps read_be32 in bounds and `size() - 8` from wrapping. A
  // 12-byte value needs 2, then 4.
  if (value.size() < 8 || read_be32(value, 0) != 2 || read_be32(value, 4) != value.size() - 8) {
    return std::nullopt;
  }
  return value.substr(8);
}

base::Result<std::string_view> first_field_value(std::string_view record) {
  MONTARO_TRY(const VarintRead tag, read_varint(record, 0));
  MONTARO_TRY(const VarintRead length, read_varint(record, tag.next));
  // Subtracting can't wrap, as `next` is at most the record's size; adding a huge length to `next`
  // could.
  if (length.value > record.size() - length.next) return base::fail(base::Error("truncated field"));
  return record.substr(length.next, static_cast<std::size_t>(length.value));
}

void write_len_field(unsigned number, std::string_view bytes, std::string& out) {
  // Field 15 gives tag 122; 16 would give 130, whose high bit announces a second byte.
  assert(number < 16);
  out.push_back(static_cast<char>(number * 8 + 2));
  append_varint(bytes.size(), out);
  out.append(bytes);
}

void append_be32(std::uint32_t value, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

base::Status append_be32_length(std::uint64_t length, std::string& out) {
  // Checked before the narrowing cast, so on failure `out` is unchanged.
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail("a record is too large to write");
  }
  append_be32(static_cast<std::uint32_t>(length), out);
  return {};
}

}  // namespace montaro::resolve
