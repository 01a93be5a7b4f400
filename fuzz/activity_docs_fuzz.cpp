// Activity documents as other members' PCs publish them: what reads writes back to text that
// reads as the same entries, and each entry's place gives a scope key of the published forms.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/workspace/activity_docs.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::workspace;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto entries = parse_activity_doc(text)) {
    const auto written = write_activity_doc(*entries);
    auto again = parse_activity_doc(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *entries);
    FUZZ_CHECK(write_activity_doc(*again) == written);
    for (const auto& entry : *entries) {
      const auto key = activity_scope_key(entry.project);
      FUZZ_CHECK(key == "library" || key == "artifacts" || key.starts_with("series:") ||
                 key.starts_with("project:"));
    }
  }
  return 0;
}
