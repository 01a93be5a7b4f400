#include "json/unexpected.hpp"

#include "base/debug_quote.hpp"
#include "base/echo.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace montaro::json {
namespace {

// Error offsets stay unknown until the text is at hand; an offset is parked in the position.
ReadError with_offset(std::string message, std::size_t offset, const Origin& origin) {
  ReadError e{std::move(message), std::nullopt};
  if (origin.from_text && offset != Value::npos) e.position = Position{0, offset};
  return e;
}

}  // namespace

// Scalars are shown with their content, but arrays and objects by kind alone, which keeps the
// message short.
std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Kind::unsigned_integer:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::floating:
      return "floating point `" + format_double(v.as_float()) + "`";
    case Value::Kind::string:
      // Shortened before quoting, so the closing quote survives the cut.
      return "string " + base::debug_quoted(base::echo_prefix(v.as_string()));
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

ReadError error_at(const Value& at, const Origin& origin, std::string message) {
  return with_offset(std::move(message), at.end, origin);
}

ReadError invalid_type(const Value& found, std::string_view expected, const Origin& origin) {
  return error_at(found, origin,
                  "invalid type: " + unexpected(found) + ", expected " + std::string(expected));
}

ReadError invalid_value(const Value& found, std::string_view expected, const Origin& origin) {
  return error_at(found, origin,
                  "invalid value: " + unexpected(found) + ", expected " + std::string(expected));
}

ReadError invalid_length(std::size_t length, std::string_view expected, const Value& at,
                         const Origin& origin) {
  return error_at(
      at, origin,
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

ReadError missing_field(std::string_view name, const Value& at, const Origin& origin) {
  return error_at(at, origin, "missing field `" + std::string(name) + "`");
}

ReadError duplicate_field(std::string_view name, const Member& at, const Origin& origin) {
  return with_offset("duplicate field `" + std::string(name) + "`", at.key_end, origin);
}

ReadError unknown_variant(std::string_view found, const std::vector<std::string_view>& variants,
                          const Value& at, const Origin& origin) {
  // The found text comes from the input and may be long, so it is shortened; the variant names are
  // given in full.
  std::string message = "unknown variant `" + base::echo_prefix(found) + "`, ";
  if (variants.empty()) {
    message += "there are no variants";
  } else if (variants.size() == 1) {
    message += "expected `" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    message += "expected `" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) message += ", ";
      message += "`" + std::string(variants[i]) + "`";
    }
  }
  return error_at(at, origin, std::move(message));
}

void locate(ReadError& error, std::string_view text) {
  if (error.position && error.position->line == 0) {
    error.position = position_at(text, error.position->column);
  }
}

}  // namespace montaro::json
