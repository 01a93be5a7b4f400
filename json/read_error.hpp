#pragma once
// The reader's failure: its message in the usual wording ("missing field `email`", "invalid type:
// string \"7\", expected i64", ...) and, for values read from text, where in the text it arose.

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace montaro::json {

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // bytes read on that line
};

struct ReadError {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when it has a position.
  std::string text() const;
};

template <class T>
using ReadResult = base::Expected<T, ReadError>;
using ReadStatus = base::Expected<void, ReadError>;

}  // namespace montaro::json
