/*
 * Checks the header parser by a table of cases and then the replies built on it, using a ten-byte
 * resource held in memory. In that text each digit equals its own offset, so an expected body can
 * be read straight from the range. The last test uses a reader that returns less than it declared.
 */
#include "shell/detail/byte_range.hpp"

#include <gtest/gtest.h>

namespace montaro::shell::detail {
namespace {

using Kind = RangeRequest::Kind;

// `first` and `last` are compared only for Kind::part. The other rows leave them 0.
struct RangeCase {
  std::string_view header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first;
  std::uint64_t last;
};

TEST(ByteRange, Parses) {
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, Kind::part, 0, 99},
      {"bytes=100-", 1000, Kind::part, 100, 999},
      {"bytes=-100", 1000, Kind::part, 900, 999},
      {"bytes=-5000", 1000, Kind::part, 0, 999},
      {"bytes=990-5000", 1000, Kind::part, 990, 999},
      {"bytes=999-999", 1000, Kind::part, 999, 999},
      {" bytes= 5 - 9 ", 1000, Kind::part, 5, 9},
      {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=2000-3000", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=9-5", 1000, Kind::whole, 0, 0},
      {"bytes=0-1,5-9", 1000, Kind::whole, 0, 0},
      {"items=0-9", 1000, Kind::whole, 0, 0},
      {"bytes=x-9", 1000, Kind::whole, 0, 0},
      {"bytes=", 1000, Kind::whole, 0, 0},
      {"", 1000, Kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto request = parse_byte_range(c.header, c.size);
    EXPECT_EQ(request.kind, c.kind) << c.header;
    if (c.kind == Kind::part) {
      EXPECT_EQ(request.range.first, c.first) << c.header;
      EXPECT_EQ(request.range.last, c.last) << c.header;
    }
  }
}

// The text is shared between the resource and its reader, so copies of the resource go on working
// after this function returns.
SchemeResource text_resource(std::string text) {
  auto shared = std::make_shared<std::string>(std::move(text));
  return {"video/mp4", shared->size(),
          [shared](std::uint64_t offset, std::uint64_t length) -> base::Result<std::string> {
            return shared->substr(offset, length);
          }};
}

// A header that wasn't sent reads as "", and the Cache-Control test relies on that to show its
// absence.
std::string header(const SchemeReply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(ByteRange, SchemeReplies) {
  auto resource = text_resource("0123456789");
  auto whole = scheme_reply(resource, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.content_type, "video/mp4");
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");

  auto part = scheme_reply(resource, "bytes=2-4");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "234");
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-4/10");

  auto tail = scheme_reply(resource, "bytes=-3");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "789");

  // Ten bytes end at position 9, so 10 is the first start that can't be met, and the reply names
  // only the size.
  auto past = scheme_reply(resource, "bytes=10-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "Content-Range"), "bytes */10");

  EXPECT_EQ(scheme_reply(std::nullopt, "").status, 404);
}

TEST(ByteRange, AResourcesCacheControlIsSentWithItsBytesOnly) {
  auto resource = text_resource("0123456789");
  EXPECT_EQ(header(scheme_reply(resource, ""), "Cache-Control"), "");
  resource.cache_control = "max-age=86400";
  EXPECT_EQ(header(scheme_reply(resource, ""), "Cache-Control"), "max-age=86400");
  EXPECT_EQ(header(scheme_reply(resource, "bytes=2-4"), "Cache-Control"), "max-age=86400");
  // A 416 reply holds none of the resource's bytes, so nothing of its caching applies.
  EXPECT_EQ(header(scheme_reply(resource, "bytes=10-"), "Cache-Control"), "");
}

TEST(ByteRange, ShortReadIsAnError) {
  // The resource declares 10 bytes but its reader succeeds with 5, so only the length check can
  // notice.
  SchemeResource broken{"image/jpeg", 10,
                        [](std::uint64_t, std::uint64_t) -> base::Result<std::string> {
                          return std::string("short");
                        }};
  EXPECT_EQ(scheme_reply(broken, "").status, 500);
}

}  // namespace
}  // namespace montaro::shell::detail
