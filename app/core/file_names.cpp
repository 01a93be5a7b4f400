/*
 * Turns free text into a file name and picks the last name out of a path, both by text alone,
 * without asking the file system. Cleaning works on UTF-32, so the length limit counts characters,
 * and goes back to UTF-8 for the device name test. Path reading first splits off the prefix, so
 * that a drive or share isn't taken for the last name, then walks the components after it.
 */
#include <algorithm>
#include <array>

#include "app/core/helpers.hpp"
#include "base/unicode.hpp"

namespace montaro::core {
namespace {

constexpr std::size_t k_max_name_chars = 80;

bool forbidden_in_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  static constexpr std::u32string_view specials = U"<>:\"/\\|?*";
  return specials.find(c) != std::u32string_view::npos;
}

void trim_trailing_dots_and_spaces(std::u32string& name) {
  while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) name.pop_back();
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0–COM9 and LPT0–LPT9, ignoring ASCII case.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The length test comes first: it lets "COM10" and "COM" through and makes reading the fourth
  // character valid.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

std::string safe_file_name(std::string_view text) {
  std::u32string name = base::to_utf32(text);
  // Replacing comes before trimming, so a newline at the end becomes "-" and stays in the name.
  std::replace_if(name.begin(), name.end(), forbidden_in_name, U'-');

  auto first = std::find_if_not(name.begin(), name.end(), base::is_white_space);
  // The backward search stops at `first`, so text of white space alone gives an empty range
  // instead of running past it.
  auto last =
      std::find_if_not(name.rbegin(), std::make_reverse_iterator(first), base::is_white_space)
          .base();
  name = std::u32string(first, last);

  trim_trailing_dots_and_spaces(name);
  if (name.size() > k_max_name_chars) {
    // The cut can leave a dot or space at the new end: 78 letters followed by ". " and more text
    // come down to 78.
    name.resize(k_max_name_chars);
    trim_trailing_dots_and_spaces(name);
  }
  if (name.empty()) return "Untitled";

  std::string out = base::to_utf8(name);
  std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  if (is_reserved_device_name(stem)) out += '_';
  return out;
}

namespace {

// A Windows path split into its prefix (drive, UNC share, verbatim or device prefix) and what
// follows. Verbatim ("\\?\") paths take only "\" as a separator and keep "." as a name.
struct WindowsPath {
  std::string_view prefix;
  std::string_view rest;
  bool verbatim = false;
};

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Only the first two characters count, so "D:clip.mov" has a drive too and leaves "clip.mov" as
// the rest.
bool is_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Length of the component at the start of `text`, up to the next separator.
std::size_t component_length(std::string_view text, bool verbatim) {
  auto end = std::find_if(text.begin(), text.end(),
                          [&](char c) { return verbatim ? c == '\\' : is_sep(c); });
  return static_cast<std::size_t>(end - text.begin());
}

// Skips one component and the separator after it; answers how far that went and the component.
std::pair<std::size_t, std::string_view> next_component(std::string_view text, bool verbatim) {
  std::size_t len = component_length(text, verbatim);
  // The last component has no separator after it; the minimum keeps callers from stepping past the
  // end of the text.
  return {std::min(len + 1, text.size()), text.substr(0, len)};
}

WindowsPath split_prefix(std::string_view path) {
  auto split_at = [&](std::size_t n, bool verbatim) {
    return WindowsPath{path.substr(0, n), path.substr(n), verbatim};
  };
  // Tested before the share form below, which also begins with two separators and would take "?"
  // for a server.
  if (path.starts_with("\\\\?\\")) {
    std::string_view after = path.substr(4);
    std::size_t used = 4;
    if (after.starts_with("UNC\\")) {
      used += 4;
      // For "\\?\UNC\server\share\clip.mov", `used` goes from 8 to 15 past "server\" and then to
      // 20 past "share", leaving "\clip.mov".
      auto [server_len, server] = next_component(path.substr(used), true);
      used += server_len;
      used += component_length(path.substr(used), true);  // the share
    } else if (is_drive(after) && (after.size() == 2 || after[2] == '\\')) {
      used += 2;
    } else {
      used += component_length(after, true);
    }
    return split_at(used, true);
  }
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    std::string_view after = path.substr(2);
    if (after.size() >= 2 && after[0] == '.' && is_sep(after[1])) {  // \\.\device
      return split_at(4 + component_length(path.substr(4), false), false);
    }
    auto [server_len, server] = next_component(after, false);
    std::string_view share =
        after.substr(server_len, component_length(after.substr(server_len), false));
    // Both names must be there: "\\server\share\x" gives 2 + 7 + 5 = 14 characters of prefix, the
    // 7 counting the separator after the server.
    if (!server.empty() && !share.empty() && server_len > server.size()) {
      return split_at(2 + server_len + share.size(), false);
    }
    return split_at(0, false);  // "\\" alone or a server without a share: only a root
  }
  if (is_drive(path)) return split_at(2, false);
  return split_at(0, false);
}

}  // namespace

std::string file_name_text(std::string_view path) {
  WindowsPath parts = split_prefix(path);
  std::string_view last;
  std::string_view rest = parts.rest;
  while (!rest.empty()) {
    auto [used, component] = next_component(rest, parts.verbatim);
    rest.remove_prefix(used);
    // Skipped components leave `last` as it was, so "Edit\." still gives "Edit". A ".." isn't
    // skipped: it replaces `last`, and if nothing follows, the whole path is returned.
    if (component.empty() || (component == "." && !parts.verbatim)) continue;
    last = component;
  }
  if (last.empty() || last == "." || last == "..") return std::string(path);
  return std::string(last);
}

}  // namespace montaro::core
