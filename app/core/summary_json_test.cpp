#include <gtest/gtest.h>

#include "app/core/helpers.hpp"
#include "json/writer.hpp"

namespace montaro::core {
namespace {

TEST(MoveSummaryJson, WholeObject) {
  MoveSummary summary{1, 12, 18446744073709551615ull, 2, {"Edit \"A\"", "B\\C"}};
  EXPECT_EQ(move_summary_json(summary),
            "{\"folders\":1,\"files\":12,\"bytes\":18446744073709551615,"
            "\"resolve\":{\"projects\":2,\"stuck\":[\"Edit \\\"A\\\"\",\"B\\\\C\"]}}");
  EXPECT_EQ(move_summary_json({}),
            "{\"folders\":0,\"files\":0,\"bytes\":0,\"resolve\":{\"projects\":0,\"stuck\":[]}}");
}

TEST(WriteResolveCounts, MemberFirstOrAfterOthers) {
  MoveSummary summary{0, 0, 0, 3, {"x"}};
  json::Writer first;
  first.begin_object();
  write_resolve_counts(first, summary);
  first.end_object();
  EXPECT_EQ(first.text(), "{\"resolve\":{\"projects\":3,\"stuck\":[\"x\"]}}");

  json::Writer later;
  later.begin_object();
  later.key("kind");
  later.string("moved");
  write_resolve_counts(later, summary);
  later.end_object();
  EXPECT_EQ(later.text(), "{\"kind\":\"moved\",\"resolve\":{\"projects\":3,\"stuck\":[\"x\"]}}");
}

TEST(WriteVerifyReport, Member) {
  VerifyReport report{5, {"a.mov"}, {"b.wav", "c/d.png"}};
  json::Writer out;
  out.begin_object();
  out.key("id");
  out.integer(1);
  write_verify_report(out, "report", report);
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\"id\":1,\"report\":{\"matched\":5,\"mismatched\":[\"a.mov\"],"
            "\"missing\":[\"b.wav\",\"c/d.png\"]}}");

  json::Writer empty;
  empty.begin_object();
  write_verify_report(empty, "report", {});
  empty.end_object();
  EXPECT_EQ(empty.text(), "{\"report\":{\"matched\":0,\"mismatched\":[],\"missing\":[]}}");
}

TEST(WriteRoute, EveryValue) {
  struct Case {
    Route route;
    std::string expected;
  };
  const Case cases[] = {
      {Route::direct, "{\"id\":1,\"route\":\"direct\"}"},
      {Route::relay, "{\"id\":1,\"route\":\"relay\"}"},
      {Route::unknown, "{\"id\":1,\"route\":\"unknown\"}"},
      {static_cast<Route>(7), "{\"id\":1,\"route\":\"unknown\"}"},
  };
  for (const auto& c : cases) {
    json::Writer out;
    out.begin_object();
    out.key("id");
    out.integer(1);
    write_route(out, c.route);
    out.end_object();
    EXPECT_EQ(out.text(), c.expected);
  }
  json::Writer alone;
  alone.begin_object();
  write_route(alone, Route::relay);
  alone.end_object();
  EXPECT_EQ(alone.text(), "{\"route\":\"relay\"}");
}

}  // namespace
}  // namespace montaro::core
