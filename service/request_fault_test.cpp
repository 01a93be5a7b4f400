/*
 * Checks which requests a parsed rule matches and which texts give no rule at all.
 */
#include "service/request_fault.hpp"

#include <gtest/gtest.h>

namespace montaro::service {
namespace {

TEST(RequestFault, MatchesItsMethodAndPath) {
  auto fault = RequestFault::parse("DELETE /v1/workspaces/*/docs/series:s1 500");
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->status, 500u);
  // Only the first case fits; the others differ in the method, one segment, or the number of
  // segments, shorter and longer, so "*" can't stand for none or several.
  struct Case {
    const char* method;
    std::vector<std::string> segments;
    bool matches;
  } cases[] = {
      {"DELETE", {"v1", "workspaces", "4", "docs", "series:s1"}, true},
      {"GET", {"v1", "workspaces", "4", "docs", "series:s1"}, false},
      {"DELETE", {"v1", "workspaces", "4", "docs", "series:s2"}, false},
      {"DELETE", {"v1", "workspaces", "4", "docs"}, false},
      {"DELETE", {"v1", "workspaces", "4", "docs", "series:s1", "x"}, false},
  };
  for (const Case& c : cases) {
    detail::Request request{c.method, c.segments, std::nullopt, "", ""};
    EXPECT_EQ(fault->matches(request), c.matches) << c.method << " " << c.segments.size();
  }
}

TEST(RequestFault, RefusesOtherForms) {
  // Covers a missing status, one on each side of 400 to 599, a path without its leading slash, a
  // status with a letter, an empty method and empty text.
  for (const char* text :
       {"DELETE /v1/workspaces/1", "DELETE /v1/workspaces/1 200", "DELETE /v1/workspaces/1 600",
        "DELETE v1/workspaces 500", "DELETE /v1/workspaces/1 5x0", " /v1 500", ""}) {
    EXPECT_FALSE(RequestFault::parse(text)) << text;
  }
}

}  // namespace
}  // namespace montaro::service
