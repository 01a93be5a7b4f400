/*
 * Makes zip archives and project XML in memory, with control over names, times and sizes that
 * libzip wouldn't give. drp_fixture_bytes first chooses names without duplicates, lets libzip
 * write the archive, then walks the central directory and patches each entry's real values into
 * both of its headers. The patches keep every length, so the offsets libzip wrote stay right. A
 * failure prints a message and aborts the process instead of returning an error.
 */
#include "app/resolve/testing/drp_fixture.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace montaro::resolve::testing {
namespace {

[[noreturn]] void drp_fixture_failed(const std::string& what) {
  std::cerr << "drp fixture: " << what << "\n";
  std::abort();
}

// Goes from the highest byte down, so the bytes 50 4B 05 06 give 0x06054B50. The result has 32
// bits, so width is at most 4, and the caller makes sure the bytes exist.
std::uint32_t fixture_le(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  }
  return value;
}

void fixture_put_le(std::string& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// Names libzip takes: a name seen before is written as another of the same length at first.
std::vector<std::string> fixture_zip_names(const std::vector<DrpFixtureEntry>& entries) {
  std::vector<std::string> names;
  for (const DrpFixtureEntry& entry : entries) {
    std::string name = entry.name;
    // With three entries called "a.txt", the second becomes "a.txA"; the third tries "a.txA",
    // finds it taken and becomes "a.txB". Only the last byte changes, because drp_fixture_bytes
    // later writes the real name over this one in place.
    for (char c = 'A'; std::find(names.begin(), names.end(), name) != names.end(); ++c) {
      // An empty name has no last byte to change, so only one entry may have one.
      if (name.empty()) drp_fixture_failed("two entries without a name");
      name.back() = c;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// libzip's archive as it came out: an end record without comment, the directory before it, no
// zip64 records for archives this small.
std::string fixture_zip(const std::vector<DrpFixtureEntry>& entries,
                        const std::vector<std::string>& names) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) drp_fixture_failed(zip_error_strerror(&error));
  // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
  // alive for reading the bytes back, and zip_source_free drops it at the end.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) drp_fixture_failed(zip_error_strerror(&error));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    // The last argument, 0, leaves the text's memory with the caller. libzip reads it only when
    // the archive is closed, so entries must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, text.data(), text.size(), 0);
    const zip_int64_t index =
        data == nullptr ? -1 : zip_file_add(archive, names[i].c_str(), data, 0);
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                              ZIP_CM_DEFLATE, 0) != 0) {
      drp_fixture_failed(zip_strerror(archive));
    }
  }
  // Compression and writing happen here, so errors in the entries' data can show up as late as
  // this call.
  if (zip_close(archive) != 0) drp_fixture_failed(zip_strerror(archive));

  zip_stat_t stat;
  if (zip_source_stat(out, &stat) != 0 || zip_source_open(out) != 0) {
    drp_fixture_failed(zip_error_strerror(zip_source_error(out)));
  }
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  if (zip_source_read(out, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) {
    drp_fixture_failed("the archive didn't read back");
  }
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

DrpFixtureEntry drp_part(std::string name, std::string text) {
  DrpFixtureEntry entry;
  entry.name = std::move(name);
  entry.text = std::move(text);
  return entry;
}

std::string drp_fixture_bytes(const std::vector<DrpFixtureEntry>& entries) {
  // libzip writes no archive without entries: an end record alone is one.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::vector<std::string> names = fixture_zip_names(entries);
  std::string bytes = fixture_zip(entries, names);
  // An end record without a comment is 22 bytes long and comes last, so its place follows from the
  // archive's size.
  const std::size_t end = bytes.size() - 22;
  if (fixture_le(bytes, end, 4) != 0x06054B50) drp_fixture_failed("no end record");
  // Offset 16 of the end record holds where the central directory starts. Its records come in the
  // order the entries were added, which lets the loop pair them up.
  std::size_t record = fixture_le(bytes, end + 16, 4);
  for (const DrpFixtureEntry& entry : entries) {
    if (fixture_le(bytes, record, 4) != 0x02014B50) drp_fixture_failed("no central record");
    const std::size_t local = fixture_le(bytes, record + 42, 4);
    // The same fields in the central record and in the local header, 2 bytes apart.
    for (const std::size_t at : {record + 2, local}) {
      // From record + 2 this reaches offset 12 of the central record, and from local it reaches
      // offset 10 of the local header, where each keeps its time. The size lands at 24 and 22 in
      // the same way; the compressed size isn't touched.
      fixture_put_le(bytes, at + 10, 2, entry.dos_time);
      fixture_put_le(bytes, at + 12, 2, entry.dos_date);
      if (entry.declared_size) fixture_put_le(bytes, at + 22, 4, *entry.declared_size);
    }
    // The name follows the fixed part, 46 bytes in the central record and 30 in the local header.
    // The temporary name has the same length, so nothing moves.
    bytes.replace(record + 46, entry.name.size(), entry.name);
    bytes.replace(local + 30, entry.name.size(), entry.name);
    // The lengths of the name, the extra field and the comment lead to the next record.
    record += 46 + fixture_le(bytes, record + 28, 2) + fixture_le(bytes, record + 30, 2) +
              fixture_le(bytes, record + 32, 2);
  }
  return bytes;
}

std::string drp_clip_hex(const FixtureClip& clip, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (const char c : media_record_bytes(clip)) {
    // The cast comes before the shift because a negative char would give a negative index. The
    // byte 0xA7 becomes "a7".
    hex += digits[static_cast<std::uint8_t>(c) >> 4];
    hex += digits[static_cast<std::uint8_t>(c) & 0x0F];
  }
  return hex;
}

std::string drp_project_xml(const std::vector<std::string>& path_texts,
                            const std::vector<std::string>& clip_texts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SM_Project DbId=\"p1\">\n";
  xml += "  <ProjectName>Episode &amp; 1</ProjectName>\n  <MediaPool>\n";
  for (const std::string& clip : clip_texts) {
    xml += "    <SM_MediaPoolClip><Name>clip</Name><Clip>" + clip + "</Clip></SM_MediaPoolClip>\n";
  }
  xml += "  </MediaPool>\n  <Timeline>\n";
  for (const std::string& path : path_texts) {
    xml += "    <Sm2TiVideoClip><Start>0</Start><MediaFilePath>" + path +
           "</MediaFilePath></Sm2TiVideoClip>\n";
  }
  xml += "  </Timeline>\n</SM_Project>\n";
  return xml;
}

}  // namespace montaro::resolve::testing
