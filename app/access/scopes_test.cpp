/*
 * Runs valid_scope over a table of keys and expected verdicts, with ids on both sides of the
 * length limit.
 */
#include "app/access/scopes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::access {
namespace {

TEST(ValidScope, AcceptsTheFixedKeysAndWellFormedIdsOnly) {
  // The longest id allowed; one more "a" makes 101 characters, which has to be refused.
  const std::string hundred(100, 'a');
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {
      {"ws", true},
      {"library", true},
      {"artifacts", true},
      {"Library", false},
      {"series:", false},
      {"project:", false},
      {"series:s-1.x_Y", true},
      {"project:" + hundred, true},
      {"project:" + hundred + "a", false},
      {"project:a b", false},
      {"project:\xC3\xA9", false},
      {"note:1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_scope(c.key), c.valid) << c.key;
}

}  // namespace
}  // namespace montaro::access
