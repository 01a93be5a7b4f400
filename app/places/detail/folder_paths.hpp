#pragma once
// Lexical path forms the folder moves and links compare by.

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/places/path_match.hpp"

namespace montaro::places::detail {

using places::normal_path;

// The part of `path` below `folder` (empty for the folder itself), compared by whole components;
// none when it lies elsewhere.
inline std::optional<std::filesystem::path> below(const std::filesystem::path& path,
                                                  const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (f != folder.end()) return std::nullopt;
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

inline bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return below(inner, outer).has_value();
}

}  // namespace montaro::places::detail
