/*
 * Turns typed text into a tag in one pass over its code points, and derives a file's automatic tag
 * from its name. An extension passes through the same cleaning as typed text before it becomes a
 * tag.
 */
#include "app/assets/tag_text.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::assets {

namespace {

constexpr std::size_t k_max_extension = 10;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> clean_tag(std::string_view text) {
  // Ill-formed bytes would come back as U+FFFD: a tag other than the one asked for.
  if (!base::valid_utf8(text)) return std::nullopt;
  std::u32string joined;
  bool gap = false;
  for (char32_t c : base::to_utf32(text)) {
    if (c == U',' || base::is_white_space(c)) {
      // A separator only sets a flag; the space is written once another character follows. Leading
      // and trailing separators therefore leave nothing: " a ,, b " becomes "a b".
      gap = !joined.empty();
      continue;
    }
    if (gap) joined.push_back(U' ');
    gap = false;
    joined.push_back(c);
  }
  // Counted in code points, so forty letters of two bytes each still fit.
  if (joined.empty() || joined.size() > k_max_tag_chars) return std::nullopt;
  // Tabs and line ends count as white space and were turned into gaps above, so they don't refuse
  // the tag here.
  if (std::any_of(joined.begin(), joined.end(), is_control)) return std::nullopt;
  return base::to_utf8(joined);
}

std::optional<std::string> auto_tag(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // For "v1.2/README" this is "2/README", which the slash rules out below.
  const std::string_view extension = text.substr(dot + 1);
  if (extension.empty() || extension.size() > k_max_extension) return std::nullopt;
  if (!std::all_of(extension.begin(), extension.end(), is_ascii_alnum)) return std::nullopt;
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return clean_tag(lower);
}

std::vector<std::string> auto_tag_first(const std::optional<std::string>& automatic,
                                        std::vector<std::string> tags) {
  if (!automatic) return tags;
  // Erasing first keeps a tag also set by hand from showing twice.
  std::erase(tags, *automatic);
  tags.insert(tags.begin(), *automatic);
  return tags;
}

}  // namespace montaro::assets
