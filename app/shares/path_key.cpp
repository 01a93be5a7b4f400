/*
 * Turns a path into a comparison key, unifying the separators first so that trailing ones of
 * either kind are stripped.
 */
#include "app/shares/path_key.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace montaro::shares {

std::string path_key(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return base::lower_full(key);
}

}  // namespace montaro::shares
