#include "app/resolve/remap_table.hpp"

#include <algorithm>
#include <cstddef>

#include "app/places/path_match.hpp"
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

// A path of a PC like this one: absolute, "/" between parts, no "\\" anywhere.
bool is_own_form(std::string_view path) {
  return path.starts_with('/') && !places::windows_form(path);
}

// A rest of a path, written with `separator` between its parts, under one of this PC's folders.
std::string under(std::string_view folder, std::string_view rest, char separator) {
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  for (char c : rest) out += c == separator ? '/' : c;
  return out;
}

// A rest with "/" between its parts under a Windows-form folder.
std::string windows_below(std::string_view folder, std::string_view rest) {
  std::string out(folder);
  out += '\\';
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

std::optional<std::string> unless_same(std::string answer, std::string_view path) {
  if (answer == path) return std::nullopt;
  return answer;
}

}  // namespace

std::string_view trim_folder(std::string_view folder) {
  if (!is_own_form(folder)) {
    while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  } else {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  }
  return folder;
}

std::string path_key(std::string_view path) { return places::folder_key(path); }

RemapTable trim_folder_list(std::vector<FolderPair> pairs) {
  for (FolderPair& pair : pairs) {
    pair.from = std::string(trim_folder(pair.from));
    pair.to = std::string(trim_folder(pair.to));
  }
  std::erase_if(pairs, [](const FolderPair& pair) { return pair.from.empty(); });
  std::stable_sort(pairs.begin(), pairs.end(), [](const FolderPair& a, const FolderPair& b) {
    return a.from.size() > b.from.size();
  });
  return RemapTable{.folders = std::move(pairs), .files = {}};
}

std::optional<std::string> remapped_folder(const RemapTable& table, std::string_view path) {
  if (!table.files.empty()) {
    if (auto file = table.files.find(path_key(path)); file != table.files.end()) {
      return unless_same(file->second, path);
    }
  }
  const std::string lower = base::lower_full(path);
  for (const FolderPair& pair : table.folders) {
    if (is_own_form(pair.from)) {
      // A folder of a PC like this one: exact, "/" between parts.
      const auto rest = places::rest_below(path, pair.from);
      if (!rest) continue;
      if (rest->empty()) return unless_same(pair.to, path);
      // Written for Windows PCs: "\" between every part, or their tables never match the rest.
      if (!is_own_form(pair.to)) return unless_same(windows_below(pair.to, *rest), path);
      return unless_same(under(pair.to, *rest, '/'), path);
    }
    const std::string from = base::lower_full(pair.from);
    if (lower == from) return unless_same(pair.to, path);
    if (lower.size() > from.size() && lower.starts_with(from) && lower[from.size()] == '\\') {
      const std::size_t rest = position_of_separator(
          path, static_cast<std::size_t>(std::count(from.begin(), from.end(), '\\')));
      if (rest == std::string_view::npos) continue;  // the path has the "\" its lower case has
      if (!is_own_form(pair.to)) {
        return unless_same(pair.to + std::string(path.substr(rest)), path);
      }
      return unless_same(under(pair.to, path.substr(rest + 1), '\\'), path);
    }
  }
  return std::nullopt;
}

}  // namespace montaro::resolve
