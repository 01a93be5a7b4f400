// The mount table as the kernel hands it over: every entry read names an absolute mount point,
// and choosing the drives gives each file system once, in mount-point order, and chooses the
// same again from its own answer.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/drives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<MountEntry> entries = parse_mount_table(text);
  for (const MountEntry& entry : entries) {
    FUZZ_CHECK(entry.mount_point.starts_with('/'));
    FUZZ_CHECK(entry.device.find(':') != std::string::npos);
  }
  const auto odd = [](const MountEntry& entry) { return entry.source.size() % 2 == 1; };
  const std::vector<MountEntry> drives = drive_mounts(entries, odd);
  std::set<std::string> devices;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    FUZZ_CHECK(devices.insert(drives[i].device).second);
    FUZZ_CHECK(!odd(drives[i]));
    if (i > 0) FUZZ_CHECK(drives[i - 1].mount_point <= drives[i].mount_point);
  }
  FUZZ_CHECK(drive_mounts(drives, odd) == drives);
  (void)unescape_label(text);
  return 0;
}
