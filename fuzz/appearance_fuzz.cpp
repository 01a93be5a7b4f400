// The saved appearance: any text reads to a known colour scheme and a glass of at most 100.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/appearance/saved_appearance.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto saved = montaro::appearance::read_saved_appearance(text);
  constexpr std::array<std::string_view, 7> k_known = {"teal",  "dusk",   "slate",   "ember",
                                                       "frost", "forest", "graphite"};
  FUZZ_CHECK(std::find(k_known.begin(), k_known.end(), saved.colourway) != k_known.end());
  FUZZ_CHECK(saved.glass <= 100);
  const auto answer = montaro::appearance::appearance_answer(saved, std::nullopt);
  FUZZ_CHECK(answer.follows_windows == !saved.reduce.has_value());
  return 0;
}
