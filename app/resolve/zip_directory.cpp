/*
 * Reads the central directory of a zip archive held in memory and overwrites the times of its
 * entries in place. read_central_directory looks for the end record from the back,
 * zip_directory_span finds the directory's bounds from it, and zip_records walks the entries; a
 * candidate that fails in either step is dropped and the search goes on. set_dos_times uses the
 * offsets found this way to patch both headers of each entry. Offsets from the archive are checked
 * before they are read through.
 */
#include "app/resolve/zip_directory.hpp"

namespace montaro::resolve {
namespace {

constexpr std::string_view k_end_magic = "PK\x05\x06";
constexpr std::string_view k_end64_locator_magic = "PK\x06\x07";
constexpr std::string_view k_end64_magic = "PK\x06\x06";
constexpr std::string_view k_central_magic = "PK\x01\x02";
constexpr std::string_view k_local_magic = "PK\x03\x04";
constexpr std::size_t k_end_size = 22;
constexpr std::size_t k_end64_locator_size = 20;
constexpr std::size_t k_end64_size = 56;
constexpr std::size_t k_central_size = 46;
constexpr std::size_t k_local_size = 30;
constexpr std::size_t k_longest_comment = 0xFFFF;

// Little-endian numbers at `at`; the caller has checked that the bytes are there.
std::uint64_t zip_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  }
  return value;
}
std::uint16_t zip_le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(zip_le(bytes, at, 2));
}
std::uint32_t zip_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(zip_le(bytes, at, 4));
}

void zip_put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Subtracts from the size instead of adding to `at`, because an offset from a zip64 record can be
// close to 2^64 and a sum would wrap round.
bool zip_magic_at(std::string_view bytes, std::uint64_t at, std::string_view magic) {
  return at <= bytes.size() && bytes.size() - at >= magic.size() &&
         bytes.substr(static_cast<std::size_t>(at), magic.size()) == magic;
}

// Once zip_directory_span returns one, offset + size is at most limit, which lies inside the
// archive, so the sum can't overflow.
struct DirectorySpan {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;  // where the records that follow the directory start
};

// The directory that the end record at `end` names, from its zip64 record when a locator comes
// right before it.
std::optional<DirectorySpan> zip_directory_span(std::string_view archive, std::size_t end) {
  DirectorySpan span;
  if (end >= k_end64_locator_size &&
      zip_magic_at(archive, end - k_end64_locator_size, k_end64_locator_magic)) {
    const std::size_t locator = end - k_end64_locator_size;
    const std::uint64_t record = zip_le(archive, locator + 8, 8);
    // The zip64 record has to lie wholly before its locator, with room for its 56 fixed bytes. The
    // first test also keeps the subtraction in the second from wrapping.
    if (record > locator || locator - record < k_end64_size ||
        !zip_magic_at(archive, record, k_end64_magic)) {
      return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(record);
    span.entries = zip_le(archive, at + 32, 8);
    span.size = zip_le(archive, at + 40, 8);
    span.offset = zip_le(archive, at + 48, 8);
    span.limit = record;
  } else {
    span.entries = zip_le16(archive, end + 10);
    span.size = zip_le32(archive, end + 12);
    span.offset = zip_le32(archive, end + 16);
    span.limit = end;
  }
  // A directory of 100 bytes can hold at most 100 / 46 = 2 entries. This bound keeps a huge
  // declared count from reaching the reserve in zip_records.
  if (span.offset > span.limit || span.limit - span.offset < span.size ||
      span.entries > span.size / k_central_size) {
    return std::nullopt;
  }
  return span;
}

std::optional<std::vector<CentralRecord>> zip_records(std::string_view archive,
                                                      const DirectorySpan& span) {
  std::vector<CentralRecord> records;
  records.reserve(static_cast<std::size_t>(span.entries));
  auto at = static_cast<std::size_t>(span.offset);
  const auto stop = static_cast<std::size_t>(span.offset + span.size);
  for (std::uint64_t i = 0; i < span.entries; ++i) {
    // `at` never passes stop, as each step below is checked before it is taken, so this unsigned
    // difference can't wrap.
    if (stop - at < k_central_size || !zip_magic_at(archive, at, k_central_magic)) {
      return std::nullopt;
    }
    const std::size_t variable = std::size_t{zip_le16(archive, at + 28)} +
                                 zip_le16(archive, at + 30) + zip_le16(archive, at + 32);
    if (stop - at - k_central_size < variable) return std::nullopt;
    // `at` keeps the record's own place in the archive, which set_dos_times needs to write to it.
    records.push_back(
        {.method = zip_le16(archive, at + 10),
         .modified = {.date = zip_le16(archive, at + 14), .time = zip_le16(archive, at + 12)},
         .crc = zip_le32(archive, at + 16),
         .compressed_size = zip_le32(archive, at + 20),
         .size = zip_le32(archive, at + 24),
         .local_header = zip_le32(archive, at + 42),
         .at = at});
    at += k_central_size + variable;
  }
  // The count and the size must agree: bytes left over after the last entry make the directory
  // invalid.
  if (at != stop) return std::nullopt;
  return records;
}

}  // namespace

// A date packs years since 1980, month and day into 7, 4 and 5 bits; a time packs hour, minute and
// half seconds into 5, 6 and 5. The date 0x528C gives 41, 4 and 12, so 2021-04-12, and the time
// 0x53C4 gives 10, 30 and 4, so 10:30:08. Half seconds stop at 29, which is 58 seconds.
bool valid_dos_date_time(DosDateTime stored) {
  const unsigned year = 1980 + (stored.date >> 9);
  const unsigned month = (stored.date >> 5) & 0x0F;
  const unsigned day = stored.date & 0x1F;
  const unsigned hour = stored.time >> 11;
  const unsigned minute = (stored.time >> 5) & 0x3F;
  const unsigned seconds_halved = stored.time & 0x1F;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || seconds_halved > 29) {
    return false;
  }
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, so the index stays within the table. 29 February passes in 2000
  // but not in 2100, which isn't a leap year.
  return day <= k_days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<std::vector<CentralRecord>> read_central_directory(std::string_view archive) {
  if (archive.size() < k_end_size) return std::nullopt;
  const std::size_t last = archive.size() - k_end_size;
  const std::size_t first = last > k_longest_comment ? last - k_longest_comment : 0;
  // Runs from last down to first, both included: the comparison sees the old value and the body
  // the lowered one. The comment's length is a 16-bit number, so the end record can't start
  // further back than first.
  for (std::size_t end = last + 1; end-- > first;) {
    if (!zip_magic_at(archive, end, k_end_magic)) continue;
    // The magic may also turn up by chance inside the comment, so a match counts only if a whole
    // directory can be read from it.
    if (auto span = zip_directory_span(archive, end)) {
      if (auto records = zip_records(archive, *span)) return records;
    }
  }
  return std::nullopt;
}

// Takes one time per entry, in directory order, and returns false if the counts differ. The values
// are written as given, without a call to valid_dos_date_time.
bool set_dos_times(std::string& archive, const std::vector<DosDateTime>& times) {
  const auto records = read_central_directory(archive);
  if (!records || records->size() != times.size()) return false;
  // Every local header is checked before the first byte is written, so a false result leaves the
  // archive unchanged.
  for (std::size_t i = 0; i < times.size(); ++i) {
    const CentralRecord& record = (*records)[i];
    if (record.local_header > archive.size() ||
        archive.size() - record.local_header < k_local_size ||
        !zip_magic_at(archive, record.local_header, k_local_magic)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    const CentralRecord& record = (*records)[i];
    // Time comes before date in both headers, at 12 and 14 in the central record and at 10 and 12
    // in the local one. Writing both keeps them in agreement, and no length or offset changes.
    zip_put_le16(archive, record.at + 12, times[i].time);
    zip_put_le16(archive, record.at + 14, times[i].date);
    zip_put_le16(archive, record.local_header + 10, times[i].time);
    zip_put_le16(archive, record.local_header + 12, times[i].date);
  }
  return true;
}

}  // namespace montaro::resolve
