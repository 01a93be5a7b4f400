// A moment as the dock's page sends it back with a note: read strictly or refused, and one that
// is read writes out and reads back as itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/obs/flags.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto moment = json::read_text<obs::Moment>(text);
  if (!moment) {
    FUZZ_CHECK(!moment.error().message.empty());
    return 0;
  }
  auto again = json::read_text<obs::Moment>(json::to_json(*moment));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == moment.value());
  return 0;
}
