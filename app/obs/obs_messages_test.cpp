/*
 * Checks the text layer of the OBS link in both directions: how incoming texts are classified and
 * their fields read, and the exact bytes of what is sent. Most tests walk a table of cases, each
 * traced by its input so a failure names the text that caused it. Inputs for the field readers go
 * through the JSON parser first, so those readers see values built as they would be from the wire.
 * No connection, state or clock is involved, and no test depends on another.
 */
#include "app/obs/obs_messages.hpp"

#include <gtest/gtest.h>

#include "app/obs/obs_link_error.hpp"
#include "json/parse.hpp"

namespace montaro::obs {
namespace {

// Text that does not parse fails the running test but still yields a null value, so the caller
// goes on without reading an empty result.
json::Value parsed_json(std::string_view text) {
  json::ReadResult<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(ObsMessages, ClassifiesByAWholeNonNegativeOp) {
  struct Case {
    const char* text;
    ObsOp op;
  };
  // 0.0 and 5e0 equal known ops numerically but are not written as whole numbers, so they must not
  // match. 6 is the op the link writes on its own requests and is not one it reads.
  // 18446744073709551615 is 2^64 - 1, the largest value the op can hold, and must not wrap onto a
  // known op.
  const Case cases[] = {
      {R"({"op":0,"d":{}})", ObsOp::hello},
      {R"({"op":2,"d":{}})", ObsOp::identified},
      {R"({"op":5,"d":{}})", ObsOp::event},
      {R"({"op":7,"d":{}})", ObsOp::response},
      {R"({"op":0.0,"d":{}})", ObsOp::other},
      {R"({"op":5e0,"d":{}})", ObsOp::other},
      {R"({"op":-7,"d":{}})", ObsOp::other},
      {R"({"op":"5","d":{}})", ObsOp::other},
      {R"({"op":6,"d":{}})", ObsOp::other},
      {R"({"op":18446744073709551615})", ObsOp::other},
      {R"({"d":{}})", ObsOp::other},
      {"[5]", ObsOp::other},
      {"5", ObsOp::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::ReadResult<ObsMessage> m = read_obs_text(c.text);
    // An unknown op or a non-object is still a successful read; only text that is not JSON gives
    // an error.
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->op, c.op);
  }
  EXPECT_FALSE(read_obs_text("{\"op\":5").ok());
  EXPECT_FALSE(read_obs_text("").ok());
}

TEST(ObsMessages, ResponseOutcomes) {
  struct Case {
    const char* d;
    bool ok;
    std::string text;  // the value's JSON, or the error message
  };
  // Only the boolean true is success: the text "true" and the number 1 both take the failure path.
  // The comment is printed as JSON, so it keeps its quotes, and a missing code or comment prints
  // as null.
  const Case cases[] = {
      {R"({"requestStatus":{"result":true}})", true, "null"},
      {R"({"requestStatus":{"result":true},"responseData":{"obsVersion":"30"}})", true,
       R"({"obsVersion":"30"})"},
      {R"({"requestStatus":{"result":false}})", false, "CreateRecordChapter failed: code null null"},
      {R"({"requestStatus":{"result":false,"code":604,"comment":"not recording"}})", false,
       R"(CreateRecordChapter failed: code 604 "not recording")"},
      {R"({"requestStatus":{"result":"true","code":1}})", false,
       "CreateRecordChapter failed: code 1 null"},
      {R"({"requestStatus":{"result":1}})", false, "CreateRecordChapter failed: code null null"},
      {R"({"responseData":{}})", false, "CreateRecordChapter failed: code null null"},
      {R"([1])", false, "CreateRecordChapter failed: code null null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    base::Result<json::Value> out = response_outcome("CreateRecordChapter", parsed_json(c.d));
    ASSERT_EQ(out.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out->dump(), c.text);
    } else {
      EXPECT_EQ(out.error().message(), c.text);
      EXPECT_EQ(out.error().code(), ObsLinkError::failed);
    }
  }
}

TEST(ObsMessages, HelloChallengeAndFields) {
  struct Case {
    const char* d;
    std::string error;  // empty: read
    bool asks = false;
  };
  // A missing `authentication` asks for no password, but one that is present and null does ask,
  // and so fails for want of a challenge. A salt of the wrong type counts as missing.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"authentication":{"challenge":"c","salt":"s"}})", "", true},
      {R"({"authentication":null})", "no challenge"},
      {R"({"authentication":{"salt":"s"}})", "no challenge"},
      {R"({"authentication":{"challenge":"c","salt":1}})", "no salt"},
      {R"("text")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    auto out = hello_challenge(parsed_json(c.d));
    if (!c.error.empty()) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->has_value(), c.asks);
    if (c.asks) {
      EXPECT_EQ((*out)->challenge, "c");
      EXPECT_EQ((*out)->salt, "s");
    }
  }
  EXPECT_EQ(response_id(parsed_json(R"({"requestId":"12"})")), "12");
  EXPECT_EQ(response_id(parsed_json(R"({"requestId":12})")), "");
  ObsEvent event = obs_event_of(parsed_json(R"({"eventType":"X","eventData":[1]})"));
  EXPECT_EQ(event.type, "X");
  EXPECT_EQ(event.data.dump(), "[1]");
}

TEST(ObsMessages, WritesCompactMessagesInKeyOrder) {
  // Without an authentication string the member is left out altogether, not sent as null.
  EXPECT_EQ(identify_text(std::nullopt), R"({"d":{"eventSubscriptions":64,"rpcVersion":1},"op":1})");
  EXPECT_EQ(identify_text("a\"b"),
            R"({"d":{"authentication":"a\"b","eventSubscriptions":64,"rpcVersion":1},"op":1})");
  EXPECT_EQ(request_text("CreateRecordChapter", "3", parsed_json(R"({"chapterName":"Good \"take\""})")),
            R"({"d":{"requestData":{"chapterName":"Good \"take\""},"requestId":"3","requestType":"CreateRecordChapter"},"op":6})");
  EXPECT_EQ(request_text("GetVersion", "1", json::Value::make_object()),
            R"({"d":{"requestData":{},"requestId":"1","requestType":"GetVersion"},"op":6})");
  // 1 << 20 is 1048576, exactly 1 MiB. 1000 is no whole number of KiB, so it stays in bytes.
  EXPECT_EQ(size_words(1 << 20), "1 MiB");
  EXPECT_EQ(size_words(1024), "1 KiB");
  EXPECT_EQ(size_words(1000), "1000 bytes");
}

}  // namespace
}  // namespace montaro::obs
