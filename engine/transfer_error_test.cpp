/*
 * Pins the exact texts and kinds that the error helpers give, for refusals, other failures,
 * cancellation and bad tickets. Both matter: the text is what gets shown, and the kind is what
 * code branches on.
 */
#include "engine/transfer_error.hpp"

#include <gtest/gtest.h>

#include "engine/ticket.hpp"

namespace montaro::engine {
namespace {

TEST(TransferError, RefusalsAndOtherFailures) {
  // The rows cover each way to a refusal and its near misses. "error 2" doesn't contain the marker
  // ending in "error 1", so that row stays interrupted and keeps its whole text; the last row
  // holds no marker and is refused by its kind alone.
  struct Case {
    std::string context;
    core::Error error;
    std::string text;
    core::ErrorKind kind;
  } cases[] = {
      {"transfer failed", core::Error("stream").caused_by("reset by peer: error 1"),
       "transfer failed: refused by the sender", core::ErrorKind::not_allowed},
      {"reading the catalog", core::Error("closed").caused_by("permission (code 1)"),
       "reading the catalog: refused by the sender", core::ErrorKind::not_allowed},
      {"transfer failed", core::Error("stream").caused_by("reset by peer: error 2"),
       "transfer failed: stream: reset by peer: error 2", core::ErrorKind::interrupted},
      {"transfer failed", core::Error(""), "transfer failed: ", core::ErrorKind::interrupted},
      {"transfer failed", core::Error("stream reset", core::ErrorKind::not_allowed),
       "transfer failed: refused by the sender", core::ErrorKind::not_allowed},
  };
  for (const auto& c : cases) {
    auto e = describe_transfer_error(c.context, c.error);
    EXPECT_EQ(e.full_text(), c.text);
    // The old causes are already in the message; kept as causes too, they would appear twice in
    // the full text.
    EXPECT_TRUE(e.causes().empty());
    EXPECT_TRUE(e.is(c.kind)) << c.text;
  }
}

TEST(TransferError, ConnectFailures) {
  // The marker is in the cause, so looking at the message alone would miss this refusal.
  auto refused = describe_connect_error(core::Error("closed by peer").caused_by("permission (code 1)"));
  EXPECT_EQ(refused.full_text(), "connect: refused by the sender");
  EXPECT_TRUE(refused.is(core::ErrorKind::not_allowed));
  EXPECT_EQ(describe_connect_error(core::Error("closed", core::ErrorKind::not_allowed)).full_text(),
            "connect: refused by the sender");
  auto timeout = describe_connect_error(core::Error("timed out"));
  EXPECT_EQ(timeout.full_text(), "connect failed: timed out");
  EXPECT_TRUE(timeout.is(core::ErrorKind::unreachable));
  // Only the connection marker counts here.
  EXPECT_EQ(describe_connect_error(core::Error("reset by peer: error 1")).full_text(),
            "connect failed: reset by peer: error 1");
  // The template overload passes a success through with its value and rewords failures only.
  core::Result<int> fine = 3;
  EXPECT_EQ(describe_connect_error(std::move(fine)).value(), 3);
}

TEST(TransferError, KindsSurviveContext) {
  auto e = cancelled_error();
  EXPECT_EQ(e.full_text(), "pull cancelled");
  // Adds context to the error in place; the kind has to outlast it.
  e.context("download of x");
  EXPECT_TRUE(e.is(core::ErrorKind::cancelled));
  EXPECT_TRUE(verify_failed_error("bad").is(core::ErrorKind::verify_failed));
}

TEST(TransferError, InvalidTicketAndDeviceId) {
  // The parser's reason is compared with itself below, so rewording it doesn't break this test.
  auto parsed = parse_ticket("randomletters");
  ASSERT_FALSE(parsed.ok());
  auto e = invalid_ticket_error(parsed.error().full_text());
  EXPECT_EQ(e.message(), "that is not a valid ticket");
  EXPECT_EQ(e.full_text(), "that is not a valid ticket: " + parsed.error().full_text());
  EXPECT_EQ(device_id_error("abc", "bad length").full_text(), "device id abc: bad length");
}

}  // namespace
}  // namespace montaro::engine
