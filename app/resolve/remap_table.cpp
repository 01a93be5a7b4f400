#include "app/resolve/remap_table.hpp"

#include <algorithm>
#include <cstddef>

#include "base/unicode.hpp"

namespace montaro::resolve {
namespace {

// Where the path's text after the `separators`-th "\" starts, that "\" included. Lower-casing
// keeps every "\" and makes none, so counting them finds in the path the place that a prefix
// matched in its lower-cased form, even where lower-casing changed the byte length before it (a
// capital sharp s, the Kelvin sign).
std::size_t position_of_separator(std::string_view path, std::size_t separators) {
  std::size_t at = 0;
  for (std::size_t seen = 0;; ++seen, ++at) {
    at = path.find('\\', at);
    if (at == std::string_view::npos || seen == separators) return at;
  }
}

std::optional<std::string> unless_same(std::string answer, std::string_view path) {
  if (answer == path) return std::nullopt;
  return answer;
}

}  // namespace

std::string_view trim_folder(std::string_view folder) {
  while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  return folder;
}

RemapTable trim_folder_list(std::vector<FolderPair> pairs) {
  for (FolderPair& pair : pairs) {
    pair.from = std::string(trim_folder(pair.from));
    pair.to = std::string(trim_folder(pair.to));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const FolderPair& a, const FolderPair& b) {
    return a.from.size() > b.from.size();
  });
  return RemapTable{.folders = std::move(pairs), .files = {}};
}

std::optional<std::string> remapped_folder(const RemapTable& table, std::string_view path) {
  const std::string lower = base::lower_full(path);
  if (!table.files.empty()) {
    if (auto file = table.files.find(lower); file != table.files.end()) {
      return unless_same(file->second, path);
    }
  }
  for (const FolderPair& pair : table.folders) {
    const std::string from = base::lower_full(pair.from);
    if (lower == from) return unless_same(pair.to, path);
    if (lower.size() > from.size() && lower.starts_with(from) && lower[from.size()] == '\\') {
      const std::size_t rest = position_of_separator(
          path, static_cast<std::size_t>(std::count(from.begin(), from.end(), '\\')));
      if (rest == std::string_view::npos) continue;  // the path has the "\" its lower case has
      return unless_same(pair.to + std::string(path.substr(rest)), path);
    }
  }
  return std::nullopt;
}

}  // namespace montaro::resolve
