// The update host's manifest: any text is refused with one line, or offers a release for this
// platform that is newer than the running version.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/updater/update_manifest.hpp"
#include "fuzz/check.hpp"
#include "platform/updater/release_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offered = offered_update(text, "0.4.8");
  if (!offered) {
    FUZZ_CHECK(offered.error().full_text().find('\n') == std::string::npos);
    return 0;
  }
  if (offered->has_value()) {
    using montaro::platform::updater::parse_release_version;
    const auto version = parse_release_version((*offered)->version);
    FUZZ_CHECK(version && *version > *parse_release_version("0.4.8"));
  }
  return 0;
}
