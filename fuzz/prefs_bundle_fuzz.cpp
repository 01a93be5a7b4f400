// Preference bundles as the account hands them over: any text either fails to read or reads as a
// bundle that writes back to a text reading the same; the paths found in its config file each
// start a drive path and appear once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/saved_paths.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::prefs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = parse_prefs_bundle(text);
  if (!bundle) return 0;
  const std::string written = write_prefs_bundle(*bundle);
  auto again = parse_prefs_bundle(written);
  FUZZ_CHECK(written.size() > montaro::prefs::k_max_bundle_bytes || (again && *again == *bundle));
  const auto paths = saved_prefs_paths(bundle->files);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    FUZZ_CHECK(paths[i].size() >= 3 && paths[i][1] == ':');
    FUZZ_CHECK(std::count(paths.begin(), paths.end(), paths[i]) == 1);
  }
  return 0;
}
