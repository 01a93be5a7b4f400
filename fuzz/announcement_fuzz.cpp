// A share's announcement and its stored snapshot, as other PCs and the local database hand them
// over: what reads writes back to text that reads as the same record, and every catalog item kept
// passes the path and hash checks.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shares/announcement.hpp"
#include "app/shares/stored_snapshot.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::shares;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto read = parse_share_announcement(text)) {
    for (const auto& item : read->catalog) FUZZ_CHECK(catalog_item_ok(item));
    const auto written = write_share_announcement(*read);
    auto again = parse_share_announcement(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *read);
    FUZZ_CHECK(write_share_announcement(*again) == written);
  }

  if (auto snapshot = parse_stored_snapshot(text)) {
    const auto written = stored_snapshot_text(*snapshot);
    auto again = parse_stored_snapshot(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(stored_snapshot_text(*again) == written);
  }
  return 0;
}
