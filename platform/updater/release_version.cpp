/*
 * Reads semantic versions into numbers and pre-release identifiers, puts them in order and writes
 * them back as text. Parsing cuts the text down from its end: build metadata goes first, then the
 * pre-release part, and what is left must be exactly three numbers. The comparison looks at the
 * three numbers, then at whether a pre-release exists, then at its identifiers one by one. It
 * relies on the parser having refused numeric identifiers that number() can't read.
 */
#include "platform/updater/release_version.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

namespace montaro::platform::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for empty text as well, so number() tests for that itself.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. With value 1844674407370955161 a digit 5
    // still fits and gives the 64-bit maximum, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Keeps empty parts so callers can refuse them: "a..b" gives "a", "" and "b", and empty text gives
// one empty part. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto found = s.find(at);
    parts.push_back(s.substr(0, found));
    if (found == std::string_view::npos) return parts;
    s.remove_prefix(found + 1);
  }
}

bool identifiers_ok(const std::vector<std::string_view>& ids) {
  return std::all_of(ids.begin(), ids.end(), [](std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), is_identifier_char);
  });
}

}  // namespace

std::string ReleaseVersion::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  return out;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  // Build metadata has to go before the dash is looked for, since it may hold dashes itself:
  // "1.2.3+a-b" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers_ok(split(text.substr(plus + 1), '.'))) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::vector<std::string_view> pre;
  // The first dash starts the pre-release; later ones belong to its identifiers, so "1.2.3-a-b"
  // has the single identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = split(text.substr(dash + 1), '.');
    if (!identifiers_ok(pre)) return std::nullopt;
    for (std::string_view id : pre) {
      // Digits too large for 64 bits are refused here too, which is what lets the comparison
      // dereference number() unchecked.
      if (all_digits(id) && !number(id)) return std::nullopt;  // a leading zero
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  ReleaseVersion version;
  for (auto [part, out] : {std::pair{core[0], &version.major}, std::pair{core[1], &version.minor},
                           std::pair{core[2], &version.patch}}) {
    const auto value = number(part);
    if (!value) return std::nullopt;
    *out = *value;
  }
  version.pre_release.assign(pre.begin(), pre.end());
  return version;
}

std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // False sorts before true, so the side with an empty list is the greater one.
    return a.pre_release.empty() <=> b.pre_release.empty();  // a release after its pre-releases
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number && y_number) {
      // Compared as numbers, 2 comes before 11; as text it would come after.
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (x_number != y_number) {
      // Numeric identifiers come before alphanumeric ones.
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      // Plain character order, so upper case comes before lower case.
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" is below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace montaro::platform::updater
