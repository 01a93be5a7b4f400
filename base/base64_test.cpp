#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace montaro::base {
namespace {

Bytes base64_bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base64_encode(base64_bytes_of(plain)), text);
    EXPECT_EQ(base64_decode(text), base64_bytes_of(plain)) << text;
  }
  const Bytes high{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(high), "+/+/");
  EXPECT_EQ(base64_decode("+/+/"), high);
}

TEST(Base64, RefusesEveryOtherForm) {
  for (std::string_view text : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zm8",       // padding missing
           "Zh==",      // unused bits not zero
           "Zm9=",      // unused bits not zero
           "Zg==Zg==",  // padding inside
           "Z===",      // too much padding
           "====",      //
           "Zm9v\n",    // white space
           "Zm 9v",     //
           "Zm-_",      // the URL alphabet
           "Zm9\xc3",   // a byte above 0x7F
       }) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

}  // namespace
}  // namespace montaro::base
