#pragma once
// The texts that name a value found and what was expected, as the reader's messages put them.

#include <string>
#include <string_view>

#include "json/read_error.hpp"
#include "json/value.hpp"

namespace montaro::json {

// "null", "boolean `true`", "integer `7`", "floating point `7.0`", "string \"x\"", "sequence",
// "map".
std::string unexpected(const Value& value);

// Where a read failed: at the end of the value when it came from text.
struct Origin {
  bool from_text = false;
};

ReadError error_at(const Value& at, const Origin& origin, std::string message);
ReadError invalid_type(const Value& found, std::string_view expected, const Origin& origin);
ReadError invalid_value(const Value& found, std::string_view expected, const Origin& origin);
ReadError invalid_length(std::size_t length, std::string_view expected, const Value& at,
                         const Origin& origin);
ReadError missing_field(std::string_view name, const Value& at, const Origin& origin);
ReadError duplicate_field(std::string_view name, const Member& at, const Origin& origin);
// "unknown variant `x`, expected `a` or `b`" and its other forms.
ReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& variants,
                          const Value& at, const Origin& origin);

// The position is filled in once the reading is over and the text is known.
void locate(ReadError& error, std::string_view text);

}  // namespace montaro::json
