#pragma once
// One pass over a release archive, its checks in one place: the reader hashes only, the unpacker
// also writes each entry through a sink.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/updater/release_archive.hpp"

namespace montaro::platform::updater::detail {

// Called for entries that passed their checks, in archive order, with checked paths. A folder's
// parents are not announced first: the sink makes them as needed.
class ReleaseSink {
 public:
  virtual ~ReleaseSink() = default;
  virtual base::Status folder(const std::string& path) = 0;
  virtual base::Status begin_file(const std::string& path, bool executable) = 0;
  virtual base::Status file_data(std::span<const std::uint8_t> bytes) = 0;
  virtual base::Status end_file() = 0;
};

base::Result<std::vector<ReleaseEntry>> walk_release(std::span<const std::uint8_t> archive,
                                                     const ReleaseLimits& limits,
                                                     ReleaseSink* sink);

}  // namespace montaro::platform::updater::detail
