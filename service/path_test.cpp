/*
 * Checks path_segments with a table of targets and the segments expected of them, and a list of
 * targets it must refuse.
 */
#include "service/detail/path.hpp"

#include <gtest/gtest.h>

namespace montaro::service::detail {
namespace {

// Splitting comes before decoding, so %2F ends up as a slash inside one segment, and a trailing
// slash yields an empty last segment.
TEST(PathSegments, SplitsThenDecodes) {
  struct Case {
    const char* target;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"/v1/health", {"v1", "health"}},
      {"/v1/me?since=3", {"v1", "me"}},
      {"/v1/me/devices/%34%32/signout", {"v1", "me", "devices", "42", "signout"}},
      {"/v1/me/docs/a%2Fb", {"v1", "me", "docs", "a/b"}},
      {"/v1/me/docs/a%20b%c3%a9", {"v1", "me", "docs", "a b\xc3\xa9"}},
      {"/v1/me/", {"v1", "me", ""}},
      {"/", {""}},
  };
  for (const Case& c : cases) {
    auto segments = path_segments(c.target);
    ASSERT_TRUE(segments.has_value()) << c.target;
    EXPECT_EQ(*segments, c.segments) << c.target;
  }
}

// "/v1/%00" is well-formed percent encoding, but is refused for the NUL it decodes to.
TEST(PathSegments, RefusesBadTargets) {
  for (const char* target :
       {"", "v1/health", "http://x/v1", "/v1/%", "/v1/%4", "/v1/%zz", "/v1/%00", "/v1/a%2"}) {
    EXPECT_FALSE(path_segments(target).has_value()) << target;
  }
}

}  // namespace
}  // namespace montaro::service::detail
