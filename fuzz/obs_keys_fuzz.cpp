// The flag buttons as a stored setting holds them: whatever the text, the reader answers a list
// or one sentence, and an accepted list is already clean: cleaning it again changes nothing, and
// its written form reads back as the same list.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/obs/bindings.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::obs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = read_stored_bindings(text);
  if (!list) {
    FUZZ_CHECK(!list.error().empty());
    return 0;
  }
  FUZZ_CHECK(!list->empty() && list->size() <= k_max_buttons);
  auto again = check_bindings(*list);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == list.value());
  auto reread = read_stored_bindings(bindings_json(*list));
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(reread.value() == list.value());
  return 0;
}
