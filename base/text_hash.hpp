#pragma once
// A string hash that also takes a string_view, so unordered maps keyed by text can be searched
// without making a string: pair it with std::equal_to<>.

#include <cstddef>
#include <functional>
#include <string_view>

namespace montaro::base {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace montaro::base
