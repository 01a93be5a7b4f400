#pragma once
// Share records are stored and sent as JSON objects only: the array form the record layer also
// takes from the service is refused here before reading.

#include <string_view>

#include "json/records.hpp"

namespace montaro::shares::detail {

template <class T>
json::ReadResult<T> read_object(std::string_view text) {
  json::Position at;
  for (char c : text) {
    if (c == '[') {
      at.column += 1;
      return base::fail(json::ReadError{"invalid type: sequence, expected " +
                                            json::expected_name<T>(),
                                        at});
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    if (c == '\n') {
      at.line += 1;
      at.column = 0;
    } else {
      at.column += 1;
    }
  }
  return json::read_text<T>(text);
}

}  // namespace montaro::shares::detail
