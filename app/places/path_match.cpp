/*
 * Compares folder paths as text under two sets of rules, with windows_form choosing between them.
 * rest_below does the real work of containment; same_path asks only whether it found an answer,
 * and key_inside builds on that. Only chosen_folder and is_folder look at the disk.
 */
#include "app/places/path_match.hpp"

#include <filesystem>
#include <string>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::places {

namespace {

std::string_view strip_trailing(std::string_view text, std::string_view separators) {
  while (!text.empty() && separators.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

// The separator test keeps "/a/bc" out of "/a/b". The size test before it keeps the index in
// range.
bool inside(std::string_view path, std::string_view folder, char separator) {
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) &&
         path[folder.size()] == separator;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool windows_form(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return true;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive;
}

bool same_path(std::string_view path, std::string_view folder) {
  return rest_below(path, folder).has_value();
}

std::optional<std::string> rest_below(std::string_view path, std::string_view folder) {
  if (windows_form(folder)) {
    const std::string_view p = strip_trailing(path, "\\/");
    const std::string f = base::lower_full(strip_trailing(folder, "\\/"));
    const std::string lowered = base::lower_full(p);
    if (!inside(lowered, f, '\\')) return std::nullopt;
    if (lowered == f) return std::string();
    // The rest as it was written: after the "\" at which the folder's part ends.
    for (std::size_t at = p.find('\\'); at != std::string_view::npos; at = p.find('\\', at + 1)) {
      // Lower-casing can change a text's length in bytes, so `f.size()` is no safe place to cut
      // `p`. Each "\" is tried instead: for "C:\Footage\Day1" in "c:\footage" the second one
      // matches and "Day1" is returned.
      if (base::lower_full(p.substr(0, at)) == f) return std::string(p.substr(at + 1));
    }
    // Reached when no cut of the original matches; the rest is then lower-cased.
    return lowered.substr(f.size() + 1);
  }
  if (windows_form(path)) return std::nullopt;
  // The root becomes an empty text here, so each absolute path counts as inside it: for "/a" the
  // character at 0 is "/", and the rest is "a".
  auto normal = [](std::string_view text) {
    std::string out = std::filesystem::path(text).lexically_normal().generic_string();
    return std::string(strip_trailing(out, "/"));
  };
  const std::string p = normal(path);
  const std::string f = normal(folder);
  if (!inside(p, f, '/')) return std::nullopt;
  return p == f ? std::string() : p.substr(f.size() + 1);
}

std::optional<std::filesystem::path> chosen_folder(std::string_view typed) {
  const std::filesystem::path path(std::string(base::trim_white_space(typed)));
  std::error_code ec;
  if (path.empty() || !path.is_absolute() || !std::filesystem::is_directory(path, ec)) {
    return std::nullopt;
  }
  return normal_path(path);
}

std::filesystem::path normal_path(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/a/b/" has no file name after normalising, and its parent is "/a/b". The root has no relative
  // part and is kept.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool eq_ignore_case(std::string_view a, std::string_view b) {
  return base::lower_full(a) == base::lower_full(b);
}

bool same_folder_text(std::string_view a, std::string_view b) {
  // One Windows-form text is enough to ignore case for both.
  if (!windows_form(a) && !windows_form(b)) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::string folder_key(std::string_view path) {
  if (windows_form(path)) return base::lower_full(strip_trailing(path, "\\/"));
  return normal_path(std::filesystem::path(path)).string();
}

// Expects texts made by folder_key. Raw texts differing only in case would pass the first test and
// count as inside.
bool key_inside(std::string_view inner, std::string_view outer) {
  return inner != outer && same_path(inner, outer);
}

}  // namespace montaro::places
