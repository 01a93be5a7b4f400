// Series and project documents as other members' PCs write them: what reads writes back to text
// that reads as the same record, and the name rule only ever answers a trimmed name within its
// length.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/structure/structure_docs.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::structure;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto series = parse_series_doc(text)) {
    const auto written = write_series_doc(*series);
    auto again = parse_series_doc(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *series);
  }
  if (auto project = parse_project_doc(text)) {
    const auto written = write_project_doc(*project);
    auto again = parse_project_doc(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *project);
  }
  if (auto name = check_item_name(text)) {
    FUZZ_CHECK(!name->empty());
    FUZZ_CHECK(base::trim_white_space(*name) == *name);
    FUZZ_CHECK(base::to_utf32(*name).size() <= 80);
  }
  return 0;
}
