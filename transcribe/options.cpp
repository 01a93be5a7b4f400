/*
 * Looks options up by exact text in the argument list and turns their values into 64-bit numbers.
 * The two option functions chain a lookup with a parse, and both parsers strip the sign and hand
 * the rest to one digit loop with the largest magnitude allowed. Absent, valueless and malformed
 * options all come out as no value, so a caller can't tell them apart.
 */
#include "transcribe/options.hpp"

#include <algorithm>
#include <limits>

namespace montaro::transcribe {
namespace {

// Digits only, accumulated with an overflow check against the given maximum magnitude.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + d can't wrap: under the largest unsigned maximum,
    // 1844674407370955161 may still take a 5 but not a 6.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

bool has_argument(const Arguments& arguments, std::string_view name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

std::optional<std::string_view> option_value(const Arguments& arguments, std::string_view name) {
  const auto it = std::find(arguments.begin(), arguments.end(), name);
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  // A view into the argument's own string, good only while the arguments live unchanged.
  return std::string_view(*(it + 1));
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further. That magnitude, max + 1, has no positive int64 to
  // negate, so it is answered as min directly.
  const auto magnitude = parse_digits(text, negative ? max + 1 : max);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  if (*magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int64_t> signed_option(const Arguments& arguments, std::string_view name) {
  const auto value = option_value(arguments, name);
  return value ? parse_signed(*value) : std::nullopt;
}

std::optional<std::uint64_t> unsigned_option(const Arguments& arguments, std::string_view name) {
  const auto value = option_value(arguments, name);
  return value ? parse_unsigned(*value) : std::nullopt;
}

}  // namespace montaro::transcribe
