/*
 * Reads a sign and digits into an unsigned magnitude, checked against the limit for that sign
 * before each digit is added.
 */
#include "base/decimal.hpp"

namespace montaro::base {

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  const std::uint64_t limit =
      negative ? 9'223'372'036'854'775'808ULL : 9'223'372'036'854'775'807ULL;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` can't wrap: at 922337203685477580 a further 7 fits,
    // but 8 needs `value` to be at most 922337203685477579.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

}  // namespace montaro::base
