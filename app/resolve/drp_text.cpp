/*
 * Cuts element texts out of XML by plain string search and converts between characters and
 * references. The texts from element_texts are still escaped, so a caller that wants characters
 * passes them on to xml_unescape. That function hands what stands between "&" and ";" to
 * drp_reference_text, which leaves numbers to drp_reference_number; one refused reference voids
 * the whole text.
 */
#include "app/resolve/drp_text.hpp"

#include <cstdint>
#include <limits>

#include "base/hex.hpp"
#include "base/unicode.hpp"

namespace montaro::resolve {
namespace {

// The character a numeric reference names: decimal or hexadecimal digits, one "+" allowed in
// front, a Unicode scalar value that fits in 32 bits.
std::optional<char32_t> drp_reference_number(std::string_view digits, unsigned radix) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit =
        radix == 16 ? base::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint32_t>(digit);
    // Checked before multiplying, so the value can't wrap. For 4294967296 the last step has
    // 429496729 against a limit of (4294967295 - 6) / 10 = 429496728 and is refused. Without this,
    // "&#x100000041;" would wrap round to "A".
    if (value > (std::numeric_limits<std::uint32_t>::max() - d) / radix) return std::nullopt;
    value = value * radix + d;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> drp_reference_text(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "amp") return "&";
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  const bool hex = name.starts_with('x') || name.starts_with('X');
  if (hex) name.remove_prefix(1);
  const auto c = drp_reference_number(name, hex ? 16 : 10);
  if (!c) return std::nullopt;
  return base::to_utf8(std::u32string_view(&*c, 1));
}

}  // namespace

std::vector<std::string_view> element_texts(std::string_view text, std::string_view name) {
  // The brackets belong to the search text, which keeps a search for "a" from matching "<ab>".
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::vector<std::string_view> texts;
  std::size_t at = 0;
  while (true) {
    const std::size_t opening = text.find(open, at);
    if (opening == std::string_view::npos) break;
    const std::size_t start = opening + open.size();
    const std::size_t closing = text.find(close, start);
    if (closing == std::string_view::npos) break;
    texts.push_back(text.substr(start, closing - start));
    // Going on behind the closing tag keeps the texts from overlapping: an opening tag inside a
    // text already taken is not found again.
    at = closing + close.size();
  }
  return texts;
}

std::optional<std::string> xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    const std::size_t semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) return std::nullopt;
    auto replaced = drp_reference_text(text.substr(amp + 1, semicolon - amp - 1));
    if (!replaced) return std::nullopt;
    out.append(text.substr(at, amp - at));
    out += *replaced;
    // Replaced text is never scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    at = semicolon + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // An "&" is escaped even where it already starts a reference; only so does xml_unescape give
      // back the exact input.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace montaro::resolve
