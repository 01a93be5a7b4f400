#include "app/core/helpers.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/unicode.hpp"
#include "platform/platform.hpp"

namespace montaro::core {

std::string this_pc_name(std::optional<std::string> computer_name,
                         std::optional<std::string> profile) {
  std::string name = computer_name ? std::move(*computer_name) : std::string("Windows PC");
  if (profile) name += " (" + *profile + ")";
  return name;
}

std::string this_pc_name(std::optional<std::string> profile) {
  return this_pc_name(platform::computer_name(), std::move(profile));
}

std::size_t utf8_sequence_at(std::string_view text, std::size_t at, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > text.size()) return 0;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
  constexpr char32_t k_least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < k_least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  out = c;
  return length;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  char32_t c = 0;
  while (begin < text.size()) {
    std::size_t n = utf8_sequence_at(text, begin, c);
    if (n == 0 || !base::is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = utf8_sequence_at(text, start, c);
    if (n != end - start || !base::is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string name_from_email(std::string_view email) {
  std::string_view local = email.substr(0, email.find('@'));
  if (local.empty()) return {};
  // Only the first character changes, so decode just enough of it.
  auto first_len = [&] {
    auto lead = static_cast<unsigned char>(local[0]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    return std::min(len, local.size());
  }();
  std::u32string first = base::to_utf32(local.substr(0, first_len));
  if (first.size() != 1 || first[0] == U'\uFFFD') return std::string(local);
  return base::upper_full(first[0]) + std::string(local.substr(first_len));
}

std::string my_display_name(std::optional<std::string> user_name,
                            std::optional<std::string> user_email) {
  if (user_name) {
    std::u32string chars = base::to_utf32(*user_name);
    if (!std::all_of(chars.begin(), chars.end(), base::is_white_space)) {
      return std::move(*user_name);
    }
  }
  return name_from_email(user_email.value_or(std::string()));
}

std::vector<std::string> first_strings(std::span<const std::string> texts, std::size_t n) {
  auto count = std::min(n, texts.size());
  return {texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(count)};
}

base::Status open_in_explorer(std::string_view folder) {
  std::filesystem::path path(folder);
  std::error_code ec;
  if (!path.is_absolute() || !std::filesystem::is_directory(path, ec)) {
    return base::fail("That folder isn't on this PC.");
  }
  return platform::shell_open(path);
}

std::string scope_key(std::optional<std::string_view> project) {
  if (!project) return "library";
  if (*project == "artifacts") return "artifacts";
  return "project:" + std::string(*project);
}

}  // namespace montaro::core
