/*
 * Rewrites a path of this PC into its travelling form by the first pair in list order that holds
 * it, so the order of the pairs decides where nested places overlap.
 */
#include "app/resolve_files/portable_paths.hpp"

#include "app/places/path_match.hpp"

namespace montaro::resolve_files {

std::string portable_below(std::string_view portable, std::string_view rest) {
  std::string out(portable);
  // An empty rest is the place itself, so no trailing "\" is added.
  if (rest.empty()) return out;
  out += '\\';
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

std::optional<std::string> portable_media_path(const std::vector<PlacePair>& pairs,
                                               std::string_view path) {
  for (const PlacePair& pair : pairs) {
    if (auto rest = places::rest_below(path, pair.local)) return portable_below(pair.portable, *rest);
  }
  return std::nullopt;
}

}  // namespace montaro::resolve_files
