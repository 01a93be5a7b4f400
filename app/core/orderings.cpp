/*
 * Case-blind "less than" orderings: both sides become lower-cased keys, and the keys' bytes
 * decide. The path forms drop trailing backslashes first, and the name form settles equal keys by
 * the exact `key` field.
 */
#include "app/core/helpers.hpp"
#include "base/unicode.hpp"

namespace montaro::core {
namespace {

// Only the view shrinks, so nothing is copied; a text of backslashes alone ends up empty.
std::string_view without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return text;
}

// std::string compares bytes as unsigned char (char_traits<char> does so), which is
// UTF-8 code point order.
bool key_less(std::string_view a, std::string_view b) { return nocase_key(a) < nocase_key(b); }

}  // namespace

std::string nocase_key(std::string_view text) { return base::lower_full(text); }

bool cmp_text_nocase(std::string_view a, std::string_view b) { return key_less(a, b); }

bool cmp_path_nocase(std::string_view a, std::string_view b) {
  return key_less(without_trailing_backslashes(a), without_trailing_backslashes(b));
}

bool cmp_name_ignore_case(const NameAndKey& a, const NameAndKey& b) {
  std::string key_a = nocase_key(a.name);
  std::string key_b = nocase_key(b.name);
  // Only names equal apart from case reach the `key` comparison, which is case-sensitive.
  if (key_a != key_b) return key_a < key_b;
  return a.key < b.key;
}

bool cmp_display_nocase(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Unlike the path form below, trailing backslashes count here.
  return key_less(a.native(), b.native());
}

bool cmp_display_path_nocase(const std::filesystem::path& a, const std::filesystem::path& b) {
  return cmp_path_nocase(a.native(), b.native());
}

}  // namespace montaro::core
