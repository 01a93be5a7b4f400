#pragma once
// Passing an error on: the one form for "if this failed, return its error; else go on with its
// value", instead of a hand-written test and `return base::fail(std::move(x).error())` each time.
//
//   MONTARO_TRY(auto row, read_row<LinkRow>(statement));  // row is the value
//   MONTARO_TRY_VOID(db.run("DELETE FROM links WHERE id = ?1", id));
//   MONTARO_CO_TRY(auto reply, co_await client.get(path));  // the same inside a coroutine
//
// The error is moved on as it is (text chain, code and names), so it works for an Expected of any
// error type whose failure the enclosing function's return type accepts; a text error stays a
// text (base::fail would have made it an Error).
//
// Why declarations and not an expression: `auto row = TRY(...)` needs statement expressions, a
// GCC/Clang extension that -Wpedantic refuses and other compilers and tools don't know, and whose
// temporaries and `co_await` inside are compiler-specific ground. These macros are plain C++: the
// first argument is what receives the value (a declaration such as `auto row` or `const std::string
// name`, or an existing variable), the rest is the expression, commas allowed. Each expands to more
// than one statement, so give it braces under an `if`; one per line.

#include <type_traits>
#include <utility>

#include "base/result.hpp"

#define MONTARO_TRY_JOIN_(a, b) a##b
#define MONTARO_TRY_JOIN(a, b) MONTARO_TRY_JOIN_(a, b)
#define MONTARO_TRY_TMP MONTARO_TRY_JOIN(montaro_try_, __LINE__)
// The failure of `result` with its error as it is: base::fail would make a text into an Error.
#define MONTARO_TRY_FAILURE(result)                                             \
  ::montaro::base::Failure<std::decay_t<decltype(std::move(result).error())>> { \
    std::move(result).error()                                                   \
  }

#define MONTARO_TRY(var, ...)                                        \
  auto MONTARO_TRY_TMP = (__VA_ARGS__);                              \
  if (!MONTARO_TRY_TMP) return MONTARO_TRY_FAILURE(MONTARO_TRY_TMP); \
  var = std::move(MONTARO_TRY_TMP).value()

#define MONTARO_TRY_VOID(...)                               \
  do {                                                      \
    if (auto montaro_try_ = (__VA_ARGS__); !montaro_try_) { \
      return MONTARO_TRY_FAILURE(montaro_try_);             \
    }                                                       \
  } while (false)

#define MONTARO_CO_TRY(var, ...)                                        \
  auto MONTARO_TRY_TMP = (__VA_ARGS__);                                 \
  if (!MONTARO_TRY_TMP) co_return MONTARO_TRY_FAILURE(MONTARO_TRY_TMP); \
  var = std::move(MONTARO_TRY_TMP).value()

#define MONTARO_CO_TRY_VOID(...)                            \
  do {                                                      \
    if (auto montaro_try_ = (__VA_ARGS__); !montaro_try_) { \
      co_return MONTARO_TRY_FAILURE(montaro_try_);          \
    }                                                       \
  } while (false)
