#pragma once
// The worker's command line: an option counts at its first occurrence and its value is the next
// argument, whatever it looks like.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::transcribe {

// The whole command line, the program path first.
using Arguments = std::vector<std::string>;

bool has_argument(const Arguments& arguments, std::string_view name);
// The argument after the first occurrence of name; none when absent or when it is the last one.
std::optional<std::string_view> option_value(const Arguments& arguments, std::string_view name);

// An optional sign, then decimal digits that fit 64 bits; anything else is no number.
std::optional<std::int64_t> parse_signed(std::string_view text);
std::optional<std::uint64_t> parse_unsigned(std::string_view text);  // "+" allowed, "-" not

std::optional<std::int64_t> signed_option(const Arguments& arguments, std::string_view name);
std::optional<std::uint64_t> unsigned_option(const Arguments& arguments, std::string_view name);

}  // namespace montaro::transcribe
