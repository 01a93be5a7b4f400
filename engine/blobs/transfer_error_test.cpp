/*
 * Checks the texts and codes of the transfer errors, mostly with tables of cases run through one
 * loop. The cases pair errors whose text looks like a refusal with ones that carry the refusal
 * code, to hold the rule that the code alone decides. Others cover the number read from a text,
 * the list of differing files, and the reason parse_ticket gives, which is passed on as a cause.
 */
#include "engine/blobs/transfer_error.hpp"

#include <gtest/gtest.h>

#include "engine/blobs/ticket.hpp"

namespace montaro::engine::blobs {
namespace {

// Each row gives the context and the incoming error, then the full text and code expected from
// describe_transfer_error.
TEST(TransferError, RefusalsAndOtherFailures) {
  struct Case {
    std::string context;
    base::Error error;
    std::string text;
    TransferError code;
  } cases[] = {
      {"transfer failed",
       base::Error("stream", TransferError::not_allowed).caused_by("reset by peer: error 1"),
       "transfer failed: refused by the sender", TransferError::not_allowed},
      {"reading the catalog",
       base::Error("closed", TransferError::not_allowed).caused_by("permission (code 1)"),
       "reading the catalog: refused by the sender", TransferError::not_allowed},
      {"transfer failed",
       base::Error("stream", TransferError::interrupted).caused_by("reset by peer: error 2"),
       "transfer failed: stream: reset by peer: error 2", TransferError::interrupted},
      // The text never decides: the wire's words without the peer layer's code are no refusal.
      {"transfer failed", base::Error("stream").caused_by("reset by peer: error 1"),
       "transfer failed: stream: reset by peer: error 1", TransferError::interrupted},
      {"transfer failed", base::Error(""), "transfer failed: ", TransferError::interrupted},
      {"transfer failed", base::Error("stream reset", TransferError::not_allowed),
       "transfer failed: refused by the sender", TransferError::not_allowed},
      // Refused for a missing right: a code of its own, so the download stops instead of waiting.
      {"reading the catalog",
       base::Error("stream", TransferError::no_right)
           .caused_by("reset by peer: error 3 (no right)"),
       "reading the catalog: refused by the sender: no right", TransferError::no_right},
  };
  for (const auto& c : cases) {
    auto e = describe_transfer_error(c.context, c.error);
    EXPECT_EQ(e.full_text(), c.text);
    // The causes are folded into the message or, for a refusal, dropped; left in place they would
    // show up a second time in full_text().
    EXPECT_TRUE(e.causes().empty());
    // The text is streamed so that a failure tells which row broke.
    EXPECT_EQ(e.code(), make_error_code(c.code)) << c.text;
  }
}

TEST(TransferError, ConnectFailures) {
  auto refused = describe_connect_error(
      base::Error("closed by peer", TransferError::not_allowed).caused_by("permission (code 1)"));
  EXPECT_EQ(refused.full_text(), "connect: refused by the sender");
  EXPECT_EQ(refused.code(), make_error_code(TransferError::not_allowed));
  // The same refusal without a cause gives the same text, as the incoming message is not used
  // either.
  EXPECT_EQ(describe_connect_error(base::Error("closed", TransferError::not_allowed)).full_text(),
            "connect: refused by the sender");
  auto timeout = describe_connect_error(base::Error("timed out"));
  EXPECT_EQ(timeout.full_text(), "connect failed: timed out");
  EXPECT_EQ(timeout.code(), make_error_code(TransferError::unreachable));
  // These words come with no code, so they count as a failed connection although they speak of a
  // permission.
  EXPECT_EQ(describe_connect_error(base::Error("closed by peer").caused_by("permission (code 1)"))
                .full_text(),
            "connect failed: closed by peer: permission (code 1)");
  EXPECT_EQ(describe_connect_error(base::Error("reset by peer: error 1")).full_text(),
            "connect failed: reset by peer: error 1");
  // A result that holds a value passes through the template overload unchanged; only a failed one
  // is described.
  base::Result<int> fine = 3;
  EXPECT_EQ(describe_connect_error(std::move(fine)).value(), 3);
}

TEST(TransferError, CodesSurviveContextAndHaveStableNames) {
  auto e = cancelled_error();
  EXPECT_EQ(e.full_text(), "pull cancelled");
  // Adding context changes the text in place, and the code must still be there for callers that
  // branch on it.
  e.context("download of x");
  EXPECT_EQ(e.code(), make_error_code(TransferError::cancelled));
  EXPECT_EQ(verify_failed_error("bad").code(), make_error_code(TransferError::verify_failed));
  // This ties the name list in transfer_domain to the enum values: a name put in the wrong place
  // would shift the ones after it.
  EXPECT_EQ(base::code_name(e.code()), "transfer.cancelled");
  EXPECT_EQ(base::code_name(make_error_code(TransferError::not_allowed)), "transfer.not_allowed");
}

// A number a failure's text reports is read once, into a code of its own; an error already
// carrying such a code keeps it whatever its text says.
TEST(TransferError, TheOsNumberATextReportsBecomesACode) {
  // Builds the expected code. An empty {} in the table is a default error_code, value 0 in the
  // system category, which is what reported_os_code returns when it finds no number.
  const auto reported = [](int n) { return std::error_code(n, reported_os_category()); };
  // The rows with 2147483647 and 2147483648 stand on both sides of the largest int. The EACCES row
  // shows that an errno code on the error itself is not turned into a reported one.
  const struct {
    base::Error error;
    std::error_code code;
  } cases[] = {
      {base::Error("write failed: There is not enough space on the disk. (os error 112)"),
       reported(112)},
      {base::Error("open").caused_by("Access is denied. (os error 5)"), reported(5)},
      {base::Error("open: (os error 5) then (os error 3)"), reported(5)},
      {base::Error("open: (os error 2147483647)"), reported(2147483647)},
      {base::Error("open: (os error 2147483648)"), {}},
      {base::Error("open: (os error 99999999999)"), {}},
      {base::Error("open: (os error x)"), {}},
      {base::Error("open: (os error -5)"), {}},
      {base::Error("open: os error"), {}},
      {base::Error("no number here"), {}},
      {base::errno_error("create /mnt/x", EACCES), {}},
      {base::Error("no number here", reported(19)), reported(19)},
      {base::Error("open: (os error 5)", reported(3)), reported(3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reported_os_code(c.error), c.code) << c.error.full_text();
  }
  EXPECT_STREQ(reported_os_category().name(), "os error");
  // Unlike the transfer codes, a reported number has no name of its own, so code_name gives an
  // empty string.
  EXPECT_EQ(base::code_name(reported(5)), "");
}

// The text lists the first five differing files; the error carries the same names as a list, so
// names with commas or brackets in them come out whole.
TEST(TransferError, AFailedCheckIsAboutTheFilesItLists) {
  // names is what error.names() must return: the listed files only, at most five, while the count
  // in text covers all of mismatched.
  struct Case {
    std::vector<std::string> mismatched;
    std::size_t missing;
    std::string text;
    std::vector<std::string> names;
  };
  // Two more than the limit of five, so "6" and "7" must be counted but not listed.
  const std::vector<std::string> seven = {"1", "2", "3", "4", "5", "6", "7"};
  for (const Case& c : {
           Case{{"a.mov"}, 0, "SHA-256 check failed: 1 differ (a.mov), 0 missing", {"a.mov"}},
           Case{{"Take (1), 2.mov", "x differ (y"},
                2,
                "SHA-256 check failed: 2 differ (Take (1), 2.mov, x differ (y), 2 missing",
                {"Take (1), 2.mov", "x differ (y"}},
           Case{{}, 3, "SHA-256 check failed: 0 differ (), 3 missing", {}},
           Case{seven,
                0,
                "SHA-256 check failed: 7 differ (1, 2, 3, 4, 5), 0 missing",
                {"1", "2", "3", "4", "5"}},
       }) {
    const base::Error error = verify_failed_error(c.mismatched, c.missing);
    EXPECT_EQ(error.full_text(), c.text);
    // Compared as a list because the text alone is ambiguous: "Take (1), 2.mov" holds the same ",
    // " that separates two names.
    EXPECT_EQ(error.names(), c.names) << c.text;
    EXPECT_EQ(error.code(), make_error_code(TransferError::verify_failed));
  }
}

TEST(TransferError, InvalidTicketAndDeviceId) {
  // This text fails at the first check, the "blob" prefix, before any base32 is decoded.
  auto parsed = parse_ticket("randomletters");
  ASSERT_FALSE(parsed.ok());
  auto e = invalid_ticket_error(parsed.error().full_text());
  EXPECT_EQ(e.message(), "that is not a valid ticket");
  // The expected text is built from the parser's own reason, so rewording that reason does not
  // break this test.
  EXPECT_EQ(e.full_text(), "that is not a valid ticket: " + parsed.error().full_text());
  EXPECT_EQ(device_id_error("abc", "bad length").full_text(), "device id abc: bad length");
}

}  // namespace
}  // namespace montaro::engine::blobs
