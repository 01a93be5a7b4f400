/*
 * Turns the Range header of a media request into one span of bytes, and a file name into a content
 * type. A header is first filtered by usable_range, where unusable characters make it count as
 * absent, and media_span then settles on the whole file, one part or unsatisfiable. Spans are
 * inclusive at both ends, and a malformed range is unsatisfiable rather than ignored.
 */
#include "shell/detail/media_range.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace montaro::shell::detail {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits, optionally after one "+", that fit in 64 bits; leading zeros allowed.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. With 1844674407370955161 read so far, a
    // final 5 reaches exactly UINT64_MAX and passes, while a final 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string_view> usable_range(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (char c : *header) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 || byte > 126) && byte != '\t') return std::nullopt;
  }
  return header;
}

MediaSpan media_span(std::optional<std::string_view> range, std::uint64_t size) {
  const MediaSpan unsatisfiable{MediaSpan::Kind::unsatisfiable, 0, 0};
  // Comes first because an empty file has no last byte, and size - 1 below would wrap around.
  if (size == 0) return unsatisfiable;
  if (!range) return {MediaSpan::Kind::whole, 0, size - 1};
  constexpr std::string_view unit = "bytes=";
  auto value = trim_blanks(*range);
  if (value.substr(0, unit.size()) != unit) return unsatisfiable;
  value.remove_prefix(unit.size());
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  // Split at the first dash only. Any further dash, comma or inner blank stays in one of the two
  // texts, where range_number refuses it, so lists of ranges fail too.
  auto first_text = value.substr(0, dash);
  auto last_text = value.substr(dash + 1);
  if (first_text.empty()) {
    // The last `count` bytes; none of them is no span at all.
    auto count = range_number(last_text);
    if (!count || *count == 0) return unsatisfiable;
    // With size 100, a count of 30 gives 70 to 99, and a count of 500 gives the whole file, still
    // as a part.
    return {MediaSpan::Kind::part, *count >= size ? 0 : size - *count, size - 1};
  }
  auto first = range_number(first_text);
  if (!first || *first >= size) return unsatisfiable;
  std::uint64_t last = size - 1;
  if (!last_text.empty()) {
    auto given = range_number(last_text);
    if (!given || *given < *first) return unsatisfiable;
    // An end past the file is cut to its last byte: 90-5000 of 100 becomes 90 to 99.
    last = std::min(last, *given);
  }
  return {MediaSpan::Kind::part, *first, last};
}

std::string_view media_content_type(std::string_view file_name) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array k_media_types{
      Type{"mp4", "video/mp4"},   Type{"m4v", "video/mp4"},        Type{"mov", "video/mp4"},
      Type{"webm", "video/webm"}, Type{"mkv", "video/x-matroska"}, Type{"m4a", "audio/mp4"},
      Type{"aac", "audio/mp4"},   Type{"mp3", "audio/mpeg"},       Type{"wav", "audio/wav"},
      Type{"ogg", "audio/ogg"},   Type{"flac", "audio/flac"},      Type{"jpg", "image/jpeg"},
  };
  constexpr std::string_view other = "application/octet-stream";
  // The folders go first, so that a dot in a folder's name is not taken for the start of an
  // extension.
  auto slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  // A leading "." starts a hidden name, not an extension; "." and ".." have none either.
  if (dot == std::string_view::npos || dot == 0) return other;
  std::string extension(file_name.substr(dot + 1));
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& type : k_media_types) {
    if (type.extension == extension) return type.content_type;
  }
  return other;
}

}  // namespace montaro::shell::detail
