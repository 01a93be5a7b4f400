/*
 * Takes a project's settings apart and puts them back together so that folder texts can change
 * while the other fields keep their bytes. A blob goes through decode_setup_blob, which strips the
 * frame and decompresses. The resulting payload is what decode_working_folders and
 * rewrite_working_folders expect, and the rewritten payload goes back through encode_setup_blob.
 * Nothing is kept between calls, and errors come back as results.
 */
#include "app/resolve/setup_blob.hpp"

#include <algorithm>
#include <vector>

#include "app/resolve/blob_frame.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/try.hpp"

namespace montaro::resolve {
namespace {

constexpr BlobKind k_setup_kind{.name = "SetupBA", .version = 1};
// The tag is the varint of 36 * 8 + 2 = 290: the low seven bits, 0x22, with the continuation bit
// give 0xA2, and 290 >> 7 gives 0x02.
constexpr std::uint64_t k_folders_field = 36;
// The tag of field 36, length-delimited, as this blob writes it.
constexpr std::string_view k_folders_tag("\xA2\x02", 2);

}  // namespace

bool is_working_folder_field(std::uint64_t number) {
  return std::find(std::begin(k_working_folder_fields), std::end(k_working_folder_fields),
                   number) != std::end(k_working_folder_fields);
}

base::Result<std::string> decode_setup_blob(std::string_view blob) {
  const auto data = framed_blob_data(blob, k_setup_kind);
  if (!data) return base::fail("the project settings have an unknown layout");
  return zstd_decompress_limited(*data, k_blob_limit);
}

base::Result<std::string> encode_setup_blob(std::string_view payload) {
  return frame_blob(payload, k_setup_kind);
}

base::Result<std::string_view> decode_working_folders(std::string_view payload) {
  MONTARO_TRY(const auto fields, read_record_field(payload));
  const FieldEntry* folders = nullptr;
  for (const FieldEntry& field : fields) {
    if (!field.is(k_folders_field, WireType::length_delimited)) continue;
    // A second field 36 is refused because rewrite_working_folders puts the same rebuilt record in
    // place of each one it meets, which would lose the other's contents.
    if (folders != nullptr) {
      return base::fail("the project settings have an unknown layout (two folder records)");
    }
    folders = &field;
  }
  if (folders == nullptr) return base::fail("the project settings have no working folders");
  const auto record = embedded_record(folders->value);
  if (!record) {
    return base::fail("the project settings have an unknown layout (the working folders' header)");
  }
  return *record;
}

base::Result<WorkingFoldersRewrite> rewrite_working_folders(
    std::string_view payload, const std::map<std::uint64_t, std::string>& folders) {
  MONTARO_TRY(const std::string_view record, decode_working_folders(payload));
  MONTARO_TRY(const auto record_fields, read_record_field(record));

  WorkingFoldersRewrite result;
  std::string rebuilt;
  for (const FieldEntry& field : record_fields) {
    const auto wanted = folders.find(field.number);
    // A text equal to the wanted one takes the other branch, so it isn't counted and its bytes
    // stay as they were. A number that repeats in the record is replaced at each place where it
    // differs.
    if (field.wire_type == static_cast<std::uint8_t>(WireType::length_delimited) &&
        is_working_folder_field(field.number) && wanted != folders.end() &&
        field.value != wanted->second) {
      // Wire type 2 is length-delimited, so field 37 gets the tag 37 * 8 + 2 = 298, written as
      // 0xAA 0x02.
      append_varint(field.number * 8 + 2, rebuilt);
      append_varint(wanted->second.size(), rebuilt);
      rebuilt += wanted->second;
      ++result.folders_rewritten;
    } else {
      rebuilt.append(field.raw);
    }
  }
  std::string wrapped;
  // The record sits behind a header of two big-endian numbers, 2 and the record's length, so the
  // length has to be written anew once the texts are in.
  append_be32(2, wrapped);
  MONTARO_TRY_VOID(append_be32_length(rebuilt.size(), wrapped));
  wrapped += rebuilt;

  MONTARO_TRY(const auto fields, read_record_field(payload));
  // The 64 spare bytes only save a reallocation; longer folder texts make the string grow.
  result.payload.reserve(payload.size() + 64);
  for (const FieldEntry& field : fields) {
    if (field.is(k_folders_field, WireType::length_delimited)) {
      result.payload += k_folders_tag;
      append_varint(wrapped.size(), result.payload);
      result.payload += wrapped;
    } else {
      result.payload.append(field.raw);
    }
  }
  return result;
}

}  // namespace montaro::resolve
