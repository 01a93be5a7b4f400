#pragma once
// When a file was made, as far as its file system records it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace montaro::platform {

// Seconds and nanoseconds since 1970-01-01 UTC.
struct BirthTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const BirthTime&) const = default;
};

// The birth time of the file at `path`, links followed; none when the file system keeps none
// or the file can't be read.
std::optional<BirthTime> birth_time(const std::filesystem::path& path);

}  // namespace montaro::platform
