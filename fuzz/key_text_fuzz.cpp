// Key texts as the page or an old setting hands them over: a parsed key's display form reads back
// as the same key, names only known modifiers in their fixed order, and a key without Ctrl, Alt
// or Win is one that works alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/key_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = key_display_name(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  FUZZ_CHECK((parsed->modifiers & ~(k_mod_alt | k_mod_control | k_mod_shift | k_mod_win)) == 0);
  FUZZ_CHECK(!parsed->display.empty());
  auto again = key_display_name(parsed->display);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == parsed.value());
  if ((parsed->modifiers & (k_mod_alt | k_mod_control | k_mod_win)) == 0) {
    const std::uint32_t key = parsed->virtual_key;
    FUZZ_CHECK((key >= 0x7C && key <= 0x87) || key == 0x13 || key == 0x91);
  }
  return 0;
}
