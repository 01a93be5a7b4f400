#include <gtest/gtest.h>

#include "base/error.hpp"

namespace montaro::base {
namespace {

TEST(ErrorText, IsTheMessageAlone) { EXPECT_EQ(error_text(Error("bad key file")), "bad key file"); }

TEST(ErrorText, JoinsMessageAndCausesInOrder) {
  Error error = Error("read failed").caused_by("disk gone").caused_by("device removed");
  error.context("could not open the project");
  EXPECT_EQ(error_text(error),
            "could not open the project: read failed: disk gone: device removed");
}

TEST(ErrorText, RedactsAddressesInMessageAndCauses) {
  Error error = Error("connect to 192.168.1.20:443 failed").caused_by("no route to [fe80::1%3]:80");
  EXPECT_EQ(error_text(error), "connect to [address] failed: no route to [address]");
}

TEST(ErrorText, AnAddressSplitAcrossTheJoinIsStillOneText) {
  // The join comes first and redaction runs over the joined text.
  Error error = Error("localhost").caused_by("8080");
  EXPECT_EQ(error_text(error), "[address] 8080");
}

TEST(ErrorText, CarriesNoKindName) {
  EXPECT_EQ(error_text(signed_out_error()), "You were signed out. Please sign in again.");
  EXPECT_EQ(error_text(Error("", ErrorKind::decode)), "");
}

}  // namespace
}  // namespace montaro::base
