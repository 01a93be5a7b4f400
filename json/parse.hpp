#pragma once
// Reading JSON text strictly: one value, then only white space.

#include <string_view>

#include "json/read_error.hpp"
#include "json/value.hpp"

namespace montaro::json {

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t k_max_depth = 128;

// How much a text may make the reader hold, beyond its own size: a few bytes of input can open a
// value that costs far more in memory than in text.
struct ParseLimits {
  std::size_t max_values = static_cast<std::size_t>(-1);  // every scalar, array and object
};

ReadResult<Value> parse(std::string_view text);
// The same, refusing a text with more values than the limit ("too many values").
ReadResult<Value> parse(std::string_view text, const ParseLimits& limits);

// Line and column of a byte offset in the text.
Position position_at(std::string_view text, std::size_t offset);

}  // namespace montaro::json
