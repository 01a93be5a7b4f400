/*
 * Reduces paths to comparable text, so "/a/./b//" becomes "/a/b" and "/" stays whole, and tests
 * containment on such keys, with the root apart because it already ends in "/".
 */
#include "app/assets/explorer/folder_keys.hpp"

namespace montaro::assets::explorer {

std::string folder_key(const std::filesystem::path& path) {
  std::string key = path.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool at_or_inside(std::string_view inner, std::string_view outer) {
  if (inner == outer) return true;
  if (outer == "/") return inner.starts_with('/');
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace montaro::assets::explorer
