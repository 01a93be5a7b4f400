#pragma once
// Reading JSON text strictly: one value, then only white space.

#include <string_view>

#include "json/read_error.hpp"
#include "json/value.hpp"

namespace montaro::json {

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t k_max_depth = 128;

ReadResult<Value> parse(std::string_view text);

// Line and column of a byte offset in the text.
Position position_at(std::string_view text, std::size_t offset);

}  // namespace montaro::json
