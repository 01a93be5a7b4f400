/*
 * Takes media records apart, changes the folder in them and puts them together again. A record is
 * four fixed bytes, a big-endian length, a flag and a body, which is the payload either plain or
 * compressed with zstd. decode_hex_media_record yields the flag and the plain payload;
 * remap_media_record makes a new payload from that, and rewrite_media_record wraps it, given the
 * same flag, in the form it came in. In the payload, field 1 is the folder and field 2 the file
 * name; the other fields are passed on untouched.
 */
#include "app/resolve/media_record.hpp"

#include <charconv>
#include <span>

#include "app/key_material/zstd.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::resolve {
namespace {

// The length is given because the text holds zero bytes. Without it the view would end at the
// first one and be empty, and starts_with would accept any record.
constexpr std::string_view k_media_record_start("\x00\x00\x00\x02", 4);
constexpr std::size_t k_media_header_size = 8;  // the start and the length of the rest
constexpr int k_blob_zstd_level = 3;

// The flag as "0x" and lower-case hexadecimal digits, no leading zeros.
std::string flag_text(std::uint8_t flag) {
  char digits[2];
  // Two digits hold any 8-bit value. to_chars writes no terminator, so the string is built up to
  // the end it returns.
  const auto end = std::to_chars(digits, digits + sizeof digits, flag, 16).ptr;
  return "0x" + std::string(digits, end);
}

// The folder of a file path as a table of single files maps it: up to its last "\", which stays
// after a drive ("E:\a.mov" is in "E:\"), or for one of this PC's paths up to its last "/" (the
// root stays "/"); none when the path has no separator.
std::optional<std::string> mapped_file_folder(std::string_view path) {
  if (path.starts_with('/')) {
    const std::size_t last = path.rfind('/');
    // "/a.mov" has its last slash at 0 and gives "/"; "/media/a.mov" gives "/media".
    return std::string(path.substr(0, last == 0 ? 1 : last));
  }
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos) return std::nullopt;
  // For "F:\moved.mov" the backslash is at 2, behind the colon, and the result is "F:\". A bare
  // "F:" would mean the current folder of that drive.
  if (last > 0 && path[last - 1] == ':') return std::string(path.substr(0, last + 1));
  return std::string(path.substr(0, last));
}

}  // namespace

base::Result<std::string> zstd_decompress_limited(std::string_view data, std::size_t limit) {
  return key_material::zstd_decompress_limited(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), limit);
}

base::Status zstd_decompress_limited_into(std::string_view data, std::size_t limit,
                                          std::string& out) {
  return key_material::zstd_decompress_limited_into(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), limit, out);
}

base::Result<std::string> zstd_compress(std::string_view data) {
  std::string out;
  if (!key_material::zstd_compress_append(data, k_blob_zstd_level, out)) {
    return base::fail("a record can't be compressed");
  }
  return out;
}

base::Result<MediaRecordPayload> parse_media_record_header(std::string_view record) {
  // The size is checked first, so the length at byte 4 and the flag at byte 8 can be read. The
  // stored length counts the flag and the body: a record of 20 bytes has to say 12.
  if (record.size() <= k_media_header_size || !record.starts_with(k_media_record_start) ||
      read_be32(record, 4) != record.size() - k_media_header_size) {
    return base::fail("a media record has an unknown header");
  }
  const auto flag = static_cast<std::uint8_t>(record[k_media_header_size]);
  const std::string_view body = record.substr(k_media_header_size + 1);
  if (flag == k_payload_plain) return MediaRecordPayload{flag, std::string(body)};
  if (flag != k_payload_zstd)
    return base::fail("a media record has an unknown flag " + flag_text(flag));
  if (!body.starts_with(k_zstd_magic)) {
    return base::fail("a compressed media record has an unknown layout");
  }
  // The limit bounds what the body may unpack to, whatever its compressed size.
  MONTARO_TRY(std::string payload, zstd_decompress_limited(body, k_blob_limit));
  return MediaRecordPayload{flag, std::move(payload)};
}

base::Result<MediaRecordPayload> decode_hex_media_record(std::string_view hex) {
  // An even length also means that hex[i + 1] below exists. Empty text passes here and is refused
  // for its header.
  if (hex.size() % 2 != 0) return base::fail("a media record is not hex");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = base::hex_digit_value(hex[i]);
    const int low = base::hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return base::fail("a media record is not hex");
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return parse_media_record_header(bytes);
}

base::Result<MediaRecordPath> media_record_path(std::string_view payload) {
  MONTARO_TRY(const auto fields, read_record_field(payload));
  MediaRecordPath path;
  for (const FieldEntry& field : fields) {
    if (field.wire_type != static_cast<std::uint8_t>(WireType::length_delimited)) continue;
    // A repeated field replaces the earlier value, and one that isn't valid UTF-8 sets the part
    // back to none.
    std::optional<std::string>* part = field.number == 1   ? &path.folder
                                       : field.number == 2 ? &path.file_name
                                                           : nullptr;
    if (part == nullptr) continue;
    *part = base::valid_utf8(field.value) ? std::optional<std::string>(field.value) : std::nullopt;
  }
  return path;
}

std::string media_path(std::string_view folder, std::string_view file_name) {
  std::string path(folder);
  // A folder of a PC like this one takes "/"; everything else is written the Windows way.
  const char separator = folder.starts_with('/') ? '/' : '\\';
  // A folder such as "E:\" already ends in the separator, which must not be doubled.
  if (!folder.ends_with(separator)) path += separator;
  path += file_name;
  return path;
}

// Returns the new payload, or none when the record can stay as it is. A folder that stays is added
// to kept; a payload without a folder field adds nothing. Only the folder is changed, even when
// the table gives the file another name.
base::Result<std::optional<std::string>> remap_media_record(std::string_view payload,
                                                            const RemapTable& table,
                                                            std::set<std::string>& kept) {
  MONTARO_TRY(const auto fields, read_record_field(payload));
  const FieldEntry* folder_field = first_field(fields, 1, WireType::length_delimited);
  if (folder_field == nullptr) return std::optional<std::string>();
  const std::string_view folder = folder_field->value;
  if (!base::valid_utf8(folder)) return base::fail("a media folder is not text");

  // A file the folder pairs would place wrongly is looked up by its whole path first; a file
  // name that isn't text leaves the folder to the pairs.
  std::optional<std::string> moved;
  // Kept apart from moved because a file entry may map to the folder the file is already in. Then
  // nothing moves, yet the folder pairs must not be asked.
  bool decided = false;
  const FieldEntry* name_field =
      table.files.empty() ? nullptr : first_field(fields, 2, WireType::length_delimited);
  if (name_field != nullptr && base::valid_utf8(name_field->value)) {
    const auto file = table.files.find(path_key(media_path(folder, name_field->value)));
    if (file != table.files.end()) {
      // A target without any separator names no folder, so the folder pairs decide after all.
      if (auto mapped = mapped_file_folder(file->second)) {
        decided = true;
        if (*mapped != folder) moved = std::move(mapped);
      }
    }
  }
  if (!decided) moved = remapped_folder(table, folder);
  if (!moved) {
    kept.insert(std::string(folder));
    return std::optional<std::string>();
  }

  std::string out;
  // The 32 bytes are only spare room for a longer folder; the string grows further if it has to.
  out.reserve(payload.size() + 32);
  // Fields are written in their old order, and those other than the folder as their raw bytes, so
  // fields this code doesn't know survive unchanged.
  for (const FieldEntry& field : fields) {
    if (field.is(1, WireType::length_delimited)) {
      write_len_field(1, *moved, out);
    } else {
      out.append(field.raw);
    }
  }
  return std::optional<std::string>(std::move(out));
}

base::Result<std::string> rewrite_media_record(std::uint8_t flag, std::string_view payload) {
  std::string compressed;
  if (flag == k_payload_zstd) {
    // Compression comes first, as the length in the header counts the compressed body.
    MONTARO_TRY(compressed, zstd_compress(payload));
  }
  const std::string_view body = flag == k_payload_zstd ? std::string_view(compressed) : payload;
  std::string out(k_media_record_start);
  out.reserve(k_media_header_size + 1 + body.size());
  // The one added is the flag byte: a body of 11 bytes stores 12, just what
  // parse_media_record_header expects. Adding in 64 bits keeps the sum from wrapping where sizes
  // have 32.
  MONTARO_TRY_VOID(append_be32_length(std::uint64_t{1} + body.size(), out));
  out.push_back(static_cast<char>(flag));
  out.append(body);
  return out;
}

// What must be equal in two payloads that differ in their folder alone. Field 1 is left out
// whatever its wire type. The views point into the payload, so it has to outlive the result.
base::Result<std::vector<std::string_view>> media_record_other_fields(std::string_view payload) {
  MONTARO_TRY(const auto fields, read_record_field(payload));
  std::vector<std::string_view> other;
  for (const FieldEntry& field : fields) {
    if (field.number != 1) other.push_back(field.raw);
  }
  return other;
}

}  // namespace montaro::resolve
