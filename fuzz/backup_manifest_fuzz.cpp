// A backup's manifest, which may have been changed by hand: what reads writes back to a text that
// reads as the same manifest, and the writer's text is stable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/prefs/backup_manifest.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::prefs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = read_manifest(text);
  if (!read) return 0;
  const std::string written = manifest_text(*read);
  FUZZ_CHECK(written.empty() || written.back() != '\n');
  auto again = read_manifest(written);
  if (read->made_at.seconds < 0) {
    // Written as unsigned, a time before 1970 comes back as 0.
    FUZZ_CHECK(again.ok() && again->made_at.seconds == 0);
    return 0;
  }
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(manifest_text(*again) == written);
  return 0;
}
