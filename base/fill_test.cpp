#include "base/fill.hpp"

#include <gtest/gtest.h>

namespace montaro::base {
namespace {

TEST(Fill, PlaceholdersTakeTheValuesInOrder) {
  struct Case {
    std::string_view text;
    std::initializer_list<std::string_view> values;
    std::string_view filled;
  };
  const Case cases[] = {
      {"{} is not a full folder path", {"x"}, "x is not a full folder path"},
      {"{}: {} ({})", {"a", "b", "c"}, "a: b (c)"},
      {"{} and {}", {"one"}, "one and {}"},  // too few values: the rest stays visible
      {"no place", {"unused"}, "no place"},
      {"{{}}", {"v"}, "{v}"},
      {"{}", {"{}"}, "{}"},  // a value is never filled again
      {"trailing {", {"v"}, "trailing {"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.text, c.values), c.filled) << c.text;
}

}  // namespace
}  // namespace montaro::base
