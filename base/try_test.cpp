/*
 * Drives the macros through small functions that either give a value or fail, in plain and
 * coroutine form. Digit parsing supplies an error with a context and a code, and a map lookup
 * supplies a bare string error, so the tests can see that both arrive at the outer caller
 * unchanged.
 */
#include "base/try.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::base {
namespace {

namespace asio = boost::asio;

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') {
    // The context goes in front of the cause: chain() gives "reading the number", then "not a
    // digit".
    return fail(Error("not a digit", std::make_error_code(std::errc::invalid_argument))
                    .context("reading the number"));
  }
  return c - '0';
}

// Two digits through the value form, with a template argument list in the expression.
Result<int> two_digits(std::string_view text) {
  MONTARO_TRY(const int tens, parse_digit(text.at(0)));
  // The commas between the template arguments split the macro's arguments; its variadic tail joins
  // them again.
  MONTARO_TRY(auto pair, Result<std::pair<int, int>>(std::pair<int, int>{tens, 0}));
  // Assigns to an existing object instead of declaring one. For "42" the pair goes from {4, 0} to
  // {4, 2}, and the result is 4 * 10 + 2.
  MONTARO_TRY(pair.second, parse_digit(text.at(1)));
  return pair.first * 10 + pair.second;
}

Status check_digit(char c) {
  // The digit itself is dropped; only a failure leaves the function here.
  MONTARO_TRY_VOID(parse_digit(c));
  return {};
}

// Another error type passes on the same way.
Expected<std::string, std::string> lookup(const std::map<std::string, std::string>& m,
                                          const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return Failure<std::string>{"no " + key};
  return it->second;
}

Expected<std::string, std::string> chain(const std::map<std::string, std::string>& m,
                                         const std::string& key) {
  // Follows two links: "a" leads to "b" and then "c", while "x" leads to "y", which has no entry,
  // so the second lookup's error comes back.
  MONTARO_TRY(auto next, lookup(m, key));
  MONTARO_TRY(auto last, lookup(m, next));
  return last;
}

asio::awaitable<Result<int>> co_digit(char c) { co_return parse_digit(c); }

asio::awaitable<Result<int>> co_sum(std::string_view text) {
  MONTARO_CO_TRY(int a, co_await co_digit(text.at(0)));
  // The second digit is only checked, so "12" yields 1 and not a sum.
  MONTARO_CO_TRY_VOID(co_await co_digit(text.at(1)));
  co_return a;
}

TEST(Try, PassesTheValueOnOrReturnsTheErrorUnchanged) {
  struct Case {
    const char* text;
    std::optional<int> value;  // none: the error of the failing digit
  };
  // "x2" fails at the first digit and "4x" at the second, so both early returns are taken.
  for (const Case& c : {Case{"42", 42}, Case{"x2", {}}, Case{"4x", {}}, Case{"07", 7}}) {
    auto got = two_digits(c.text);
    ASSERT_EQ(got.ok(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*got, *c.value) << c.text;
      continue;
    }
    EXPECT_EQ(got.error().chain(), (std::vector<std::string>{"reading the number", "not a digit"}));
    EXPECT_EQ(got.error().code(), std::errc::invalid_argument) << c.text;
  }
}

TEST(Try, TheVoidFormReturnsOnlyTheError) {
  EXPECT_TRUE(check_digit('3'));
  auto failed = check_digit('a');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "reading the number: not a digit");
}

TEST(Try, PassesOnAnErrorOfAnyType) {
  const std::map<std::string, std::string> m = {{"a", "b"}, {"b", "c"}, {"x", "y"}};
  EXPECT_EQ(chain(m, "a").value(), "c");
  ASSERT_FALSE(chain(m, "q"));
  EXPECT_EQ(chain(m, "q").error(), "no q");
  ASSERT_FALSE(chain(m, "x"));
  EXPECT_EQ(chain(m, "x").error(), "no y");
}

TEST(Try, TheCoroutineFormsReturnWithCoReturn) {
  asio::io_context io;
  // An optional stays empty if its coroutine never finishes, which the assertion after the run
  // would catch.
  std::vector<std::optional<Result<int>>> got(3);
  const std::vector<std::string_view> texts = {"12", "a2", "1b"};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // `k` is captured by value because the coroutines run only in io.run(), after the loop has
    // ended.
    asio::co_spawn(
        io, [&, k]() -> asio::awaitable<void> { got[k].emplace(co_await co_sum(texts[k])); },
        asio::detached);
  }
  io.run();
  ASSERT_TRUE(got[0] && got[1] && got[2]);
  EXPECT_EQ(got[0]->value(), 1);
  EXPECT_EQ(got[1]->error().message(), "reading the number");
  EXPECT_EQ(got[2]->error().message(), "reading the number");
}

}  // namespace
}  // namespace montaro::base
