// Form bodies and query values: which bytes travel as they are, and that every body reads back.

#include <gtest/gtest.h>

#include "app/twitch/form_encode.hpp"

namespace montaro::twitch {
namespace {

// Each case runs both ways: the pairs must give the body, and the body must give back the same
// pairs in the same order.
TEST(FormEncode, BodiesKeepOrderAndEncodeEveryByteButTheUnreserved) {
  struct Case {
    FormPairs pairs;
    std::string body;
  };
  // The cases include what is easily lost: no pairs at all against one empty pair ("="),
  // separators inside keys and values, and a zero byte, whose string needs an explicit length.
  const Case cases[] = {
      {{}, ""},
      {{{"client_id", "abc"}, {"scopes", ""}}, "client_id=abc&scopes="},
      {{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}},
       "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
      {{{"v", "a b+c~d*"}}, "v=a+b%2Bc~d%2A"},
      {{{"v", "\xc3\xa9"}}, "v=%C3%A9"},
      {{{"", ""}}, "="},
      {{{"k y", "="}, {"&", "%"}}, "k+y=%3D&%26=%25"},
      {{{"n", std::string("\0\x7f\xff", 3)}}, "n=%00%7F%FF"},
      {{{"b", "z"}, {"a", "y"}}, "b=z&a=y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode(c.pairs), c.body);
    auto back = form_decode(c.body);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(back) << c.body;
    EXPECT_EQ(*back, c.pairs) << c.body;
  }
}

TEST(FormEncode, QueryValuesUseTheSameRuleAlone) {
  // Two spaces must give two pluses, with the empty piece between them adding nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"2024-05-01T09:59:30Z", "2024-05-01T09%3A59%3A30Z"},
      {"  ", "++"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
  };
  for (const auto& [value, encoded] : cases) EXPECT_EQ(query_value(value), encoded) << value;
}

TEST(FormEncode, TheDecoderRefusesBrokenEscapes) {
  // Cut short, not hexadecimal, and broken in the key: one bad escape refuses the whole body.
  for (const char* body : {"a=%", "a=%4", "a=%zz", "%g1=b"})
    EXPECT_FALSE(form_decode(body)) << body;
  auto bare = form_decode("a&b=");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (FormPairs{{"a", ""}, {"b", ""}}));
}

}  // namespace
}  // namespace montaro::twitch
