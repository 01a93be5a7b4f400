/*
 * Checks the storage document ids in both directions, with tables of texts and the values expected
 * from them. Most refused rows are near misses of a valid id, such as a sign, a padded number or a
 * missing part, because a document must not be reachable under a second spelling. The nonce tests
 * tie the writer to the checker: what offload_nonce makes must be accepted by is_offload_nonce.
 */
#include "app/storage/storage_doc_ids.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace montaro::storage {
namespace {

using server::DeviceId;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(StorageDocIds, CarryTheDeviceInDecimal) {
  EXPECT_EQ(holdings_doc_id(DeviceId(17), "library"), "holdings:17:library");
  // The scope key goes in unchanged, colons included, as it is the last part and needs no end
  // mark.
  EXPECT_EQ(holdings_doc_id(DeviceId(17), "project:4-1800000000000000000"),
            "holdings:17:project:4-1800000000000000000");
  EXPECT_EQ(ask_doc_id(DeviceId(17), "18fa3c0b2d4e6f10"), "offload-ask:17:18fa3c0b2d4e6f10");
  EXPECT_EQ(answer_doc_id(DeviceId(-3), "1"), "offload-ok:-3:1");
}

TEST(StorageDocIds, ReadBackOnlyAsWritten) {
  // The longest device number here is the largest signed 64-bit value; one more does not fit and
  // is refused. "-0" is refused because zero is written "0", and " 17" because nothing is trimmed.
  struct Case {
    const char* id;
    std::optional<HoldingsDocId> read;
  } cases[] = {
      {"holdings:17:library", HoldingsDocId{DeviceId(17), "library"}},
      {"holdings:17:project:a:b", HoldingsDocId{DeviceId(17), "project:a:b"}},
      {"holdings:-4:artifacts", HoldingsDocId{DeviceId(-4), "artifacts"}},
      {"holdings:9223372036854775807:library",
       HoldingsDocId{DeviceId(9'223'372'036'854'775'807), "library"}},
      {"holdings:17:", std::nullopt},
      {"holdings:17", std::nullopt},
      {"holdings::library", std::nullopt},
      {"holdings:+17:library", std::nullopt},
      {"holdings:017:library", std::nullopt},
      {"holdings:-0:library", std::nullopt},
      {"holdings: 17:library", std::nullopt},
      {"holdings:9223372036854775808:library", std::nullopt},
      {"Holdings:17:library", std::nullopt},
      {"share:17:3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(parse_holdings_doc_id(c.id), c.read);
  }
}

TEST(StorageDocIds, OffloadIdsNeedANonceOfTheirForm) {
  // Each id is given to both parsers, so an ask must also fail to read as an answer and the
  // reverse. The nonce of 32 digits is the longest taken and 33 are refused, as are a leading
  // zero, a "0x" prefix, capitals and a further colon.
  struct Case {
    const char* id;
    std::optional<OffloadDocId> ask;
    std::optional<OffloadDocId> answer;
  } cases[] = {
      {"offload-ask:17:18fa3c0b2d4e6f10", OffloadDocId{DeviceId(17), "18fa3c0b2d4e6f10"},
       std::nullopt},
      {"offload-ok:17:18fa3c0b2d4e6f10", std::nullopt,
       OffloadDocId{DeviceId(17), "18fa3c0b2d4e6f10"}},
      {"offload-ok:17:0", std::nullopt, OffloadDocId{DeviceId(17), "0"}},
      {"offload-ok:17:ffffffffffffffffffffffffffffffff", std::nullopt,
       OffloadDocId{DeviceId(17), "ffffffffffffffffffffffffffffffff"}},
      {"offload-ok:17:1ffffffffffffffffffffffffffffffff", std::nullopt, std::nullopt},
      {"offload-ok:17:018fa3c0b2d4e6f10", std::nullopt, std::nullopt},
      {"offload-ok:17:0x18fa", std::nullopt, std::nullopt},
      {"offload-ok:17:18FA3C0B2D4E6F10", std::nullopt, std::nullopt},
      {"offload-ok:17:", std::nullopt, std::nullopt},
      {"offload-ok:17:ab:cd", std::nullopt, std::nullopt},
      {"offload-ok:17:../../x", std::nullopt, std::nullopt},
      {"offload-ok::ab", std::nullopt, std::nullopt},
      {"offload-ok:x:ab", std::nullopt, std::nullopt},
      {"offload-ask:17", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(parse_ask_doc_id(c.id), c.ask);
    EXPECT_EQ(parse_answer_doc_id(c.id), c.answer);
  }
}

TEST(StorageDocIds, AShareIdNamesItsDevice) {
  // Unlike a nonce, the share id may hold further colons, but it may not be empty. Ids of the
  // other document kinds name no share device, even when their device part is well formed.
  struct Case {
    const char* id;
    std::optional<DeviceId> device;
  } cases[] = {
      {"share:17:3", DeviceId(17)},      {"share:-4:3", DeviceId(-4)},
      {"share:17:3:x", DeviceId(17)},    {"share:17:", std::nullopt},
      {"share:17", std::nullopt},        {"share::3", std::nullopt},
      {"share:+17:3", std::nullopt},     {"share:017:3", std::nullopt},
      {"Share:17:3", std::nullopt},      {"holdings:17:library", std::nullopt},
      {"offload-ok:17:1", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(share_doc_device(c.id), c.device);
  }
}

TEST(StorageDocIds, NonceIsTheClockInNanosecondsAsHex) {
  // 255 gives "ff" without padding to a fixed width. The epoch and an instant 5 ns before it both
  // give "0", so clocks at or before 1970 are not told apart.
  struct Case {
    system_clock::time_point at;
    const char* nonce;
  } cases[] = {
      {system_clock::time_point(nanoseconds(1'800'000'000'123'456'789)), "18fae2769b0fcd15"},
      {system_clock::time_point(nanoseconds(255)), "ff"},
      {system_clock::time_point(nanoseconds(1)), "1"},
      {system_clock::time_point(), "0"},
      {system_clock::time_point(nanoseconds(-5)), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonce);
    EXPECT_EQ(offload_nonce(c.at), c.nonce);
    // Were a written nonce refused here, the ids built from it could not be read back by the
    // parsers.
    EXPECT_TRUE(is_offload_nonce(offload_nonce(c.at)));
  }
}

}  // namespace
}  // namespace montaro::storage
