// A flag's moment as the dock's page sends it back: whatever it reads writes out and reads back as
// the same moment, and a refusal always says why.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/obs/flags.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = json::read_text<obs::Moment>(text);
  if (!read) {
    FUZZ_CHECK(!read.error().text().empty());
    return 0;
  }
  auto again = json::read_text<obs::Moment>(json::to_json(*read));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  return 0;
}
