#include "app/resolve/record_fields.hpp"

#include <cassert>
#include <limits>

#include "base/try.hpp"

namespace montaro::resolve {

base::Result<VarintRead> read_varint(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return base::fail("truncated record");
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (at + i >= bytes.size()) return base::fail("truncated record");
    const auto byte = static_cast<std::uint8_t>(bytes[at + i]);
    if (i == 9) {
      if ((byte & 0x80) != 0) return base::fail("bad varint");
      // Of the tenth byte only bit 63 is left to fill.
      value |= static_cast<std::uint64_t>(byte & 0x01) << 63;
      return VarintRead{value, at + 10};
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return VarintRead{value, at + i + 1};
  }
  return base::fail("bad varint");  // not reached: the tenth byte returns above
}

void append_varint(std::uint64_t value, std::string& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

base::Result<FieldEntry> next_field(std::string_view record, std::size_t& at) {
  MONTARO_TRY(const VarintRead tag, read_varint(record, at));
  const auto wire_type = static_cast<std::uint8_t>(tag.value & 0x07);
  std::size_t value_start = tag.next;
  std::size_t width = 0;
  switch (wire_type) {
    case 0: {
      MONTARO_TRY(const VarintRead value, read_varint(record, value_start));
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
      MONTARO_TRY(const VarintRead length, read_varint(record, value_start));
      value_start = length.next;
      if (length.value > record.size() - value_start) return base::fail("truncated field");
      width = static_cast<std::size_t>(length.value);
      break;
    }
    default:
      return base::fail("unknown wire type " + std::to_string(wire_type));
  }
  if (width > record.size() - value_start) return base::fail("truncated field");
  const std::size_t end = value_start + width;
  FieldEntry field{.number = tag.value >> 3,
                   .wire_type = wire_type,
                   .raw = record.substr(at, end - at),
                   .value = record.substr(value_start, width)};
  at = end;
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
  if (value.size() < 8 || read_be32(value, 0) != 2 || read_be32(value, 4) != value.size() - 8) {
    return std::nullopt;
  }
  return value.substr(8);
}

base::Result<std::string_view> first_field_value(std::string_view record) {
  MONTARO_TRY(const VarintRead tag, read_varint(record, 0));
  MONTARO_TRY(const VarintRead length, read_varint(record, tag.next));
  if (length.value > record.size() - length.next) return base::fail("truncated field");
  return record.substr(length.next, static_cast<std::size_t>(length.value));
}

void write_len_field(unsigned number, std::string_view bytes, std::string& out) {
  assert(number < 16);
  out.push_back(static_cast<char>(number * 8 + 2));
  append_varint(bytes.size(), out);
  out.append(bytes);
}

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  assert(bytes.size() >= 4 && at <= bytes.size() - 4);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void append_be32(std::uint32_t value, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

base::Status append_be32_length(std::uint64_t length, std::string& out) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail("a record is too large to write");
  }
  append_be32(static_cast<std::uint32_t>(length), out);
  return {};
}

}  // namespace montaro::resolve
