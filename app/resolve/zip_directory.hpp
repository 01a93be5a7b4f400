#pragma once
// What a zip archive's central directory stores that libzip turns into something else: each
// entry's DOS date and time, which libzip converts through the local time zone (moving a time in
// a daylight-saving gap, normalising an impossible date). Read from an archive, and set in one
// this program wrote.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::resolve {

// A date and time as a zip entry stores them: the date word (years since 1980 in bits 9 to 15,
// the month in bits 5 to 8, the day in bits 0 to 4) and the time word (hours in bits 11 to 15,
// minutes in bits 5 to 10, seconds halved in bits 0 to 4).
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// 1980-01-01 00:00:00, the earliest time the format holds.
inline constexpr DosDateTime k_dos_epoch{.date = (1 << 5) | 1, .time = 0};

// A real calendar date (the month has that day) and a time of day within 23:59:58.
bool valid_dos_date_time(DosDateTime stored);

// One record of the central directory, its 32-bit fields as stored (0xFFFFFFFF where a zip64
// field holds the value).
struct CentralRecord {
  std::uint16_t method = 0;
  DosDateTime modified;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
  std::uint32_t local_header = 0;  // the offset of the entry's local header
  std::size_t at = 0;              // where the record starts in the archive
};

// The records in directory order, or none when no end record leads to a directory that reads
// whole (the last end record whose directory does is taken).
std::optional<std::vector<CentralRecord>> read_central_directory(std::string_view archive);

// Sets each entry's date and time, in its central record and its local header; false when the
// archive's directory doesn't read or doesn't hold exactly that many entries.
bool set_dos_times(std::string& archive, const std::vector<DosDateTime>& times);

}  // namespace montaro::resolve
