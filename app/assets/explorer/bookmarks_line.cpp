/*
 * Edits the text of a bookmarks file in memory. The text is cut into lines, the one with our label
 * is added, replaced or removed, and the rest are joined again as they were. No result means no
 * change, which spares the caller a write.
 */
#include "app/assets/explorer/bookmarks_line.hpp"

#include <vector>

#include "base/percent.hpp"

namespace montaro::assets::explorer {
namespace {

// A bookmark line is "<uri>" or "<uri> <label>"; ours carries our label.
bool is_our_line(std::string_view line) {
  // Spaces within a URI are encoded, so the first one ends it. The whole rest must equal the
  // label; a longer label that merely starts with ours is not a match.
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && line.substr(space + 1) == k_bookmark_label;
}

}  // namespace

std::string file_uri(std::string_view path) {
  return "file://" + base::percent_encode(path, "/!$&'()*+,:=@");
}

std::optional<std::string> bookmarks_with_line(std::string_view text,
                                               const std::optional<std::string>& uri) {
  std::vector<std::string_view> lines;
  // A final feed closes the last line and opens no empty one: "a\n" is one line, "a\nb" two.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // A new file ends its lines as the file manager does; an old one keeps its way.
  const bool final_feed = text.empty() || text.back() == '\n';
  const std::string wanted = uri ? *uri + " " + std::string(k_bookmark_label) : std::string();

  std::vector<std::string_view> kept;
  kept.reserve(lines.size() + 1);
  bool placed = false;
  for (std::string_view line : lines) {
    if (!is_our_line(line)) {
      kept.push_back(line);
    } else if (uri && !placed) {
      // The first of our lines is replaced where it stands, which keeps its place in the list;
      // further ones are dropped.
      kept.push_back(wanted);
      placed = true;
    }
  }
  if (uri && !placed) kept.push_back(wanted);

  std::string out;
  out.reserve(text.size() + wanted.size() + 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  // When our line was the only one, taking it out leaves empty text and not a lone feed.
  if (final_feed && !kept.empty()) out += '\n';
  if (out == text) return std::nullopt;
  return out;
}

}  // namespace montaro::assets::explorer
