// A test run's update host file: any text reads to a host that names its CA file, or is refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/updater/update_host_file.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto host = montaro::updater::update_host_from_json(text)) FUZZ_CHECK(!host->ca_file.empty());
  return 0;
}
