/*
 * Checks and trims typed text, and cuts a first line down to a title. Both functions convert to
 * UTF-32 first, so limits count code points and a cut can't split a multi-byte character.
 */
#include "app/review/workflow/note_text.hpp"

#include "base/unicode.hpp"

namespace montaro::review {

namespace {

constexpr std::string_view k_write_something = "Write something first.";
constexpr std::size_t k_title_chars = 60;

}  // namespace

base::Result<std::string> check_note_text(std::string_view text) {
  const std::u32string chars = base::to_utf32(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && base::is_white_space(chars[begin])) ++begin;
  while (end > begin && base::is_white_space(chars[end - 1])) --end;
  if (begin == end) return base::fail(std::string(k_write_something));
  // The limit applies after trimming, and exactly k_max_note_chars still passes.
  if (end - begin > k_max_note_chars)
    return base::fail("Keep it under " + std::to_string(k_max_note_chars) + " characters.");
  return base::to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

std::string first_line_title(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // The line is shorter than the text only when a line feed was found, so a carriage return ending
  // a text without one stays.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  const std::u32string chars = base::to_utf32(line);
  if (chars.size() <= k_title_chars) return std::string(line);
  return base::to_utf8(std::u32string_view(chars).substr(0, k_title_chars)) + "…";
}

}  // namespace montaro::review
