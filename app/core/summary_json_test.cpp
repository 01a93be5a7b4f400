/*
 * Pins the exact JSON text of the move summary, the verify report and the route member, so a
 * renamed or reordered member fails here. Small wrapper records place the shared ones first in an
 * object or after another member, which shows that the commas and nesting come out right in both
 * positions.
 */
#include <gtest/gtest.h>

#include "app/core/helpers.hpp"
#include "app/core/summary_json.hpp"
#include "json/writer.hpp"

namespace montaro::core {
namespace {

// The summaries as members of an object, first or after others.
struct ResolveOnly {
  ResolveCounts resolve;
};
constexpr auto json_record(const ResolveOnly*) {
  return json::record<ResolveOnly>("ResolveOnly", json::field("resolve", &ResolveOnly::resolve));
}
struct KindAndResolve {
  std::string kind;
  ResolveCounts resolve;
};
constexpr auto json_record(const KindAndResolve*) {
  return json::record<KindAndResolve>("KindAndResolve", json::field("kind", &KindAndResolve::kind),
                                      json::field("resolve", &KindAndResolve::resolve));
}
struct ReportOnly {
  VerifyReport report;
};
constexpr auto json_record(const ReportOnly*) {
  return json::record<ReportOnly>("ReportOnly", json::field("report", &ReportOnly::report));
}
struct IdAndReport {
  std::int64_t id = 0;
  VerifyReport report;
};
constexpr auto json_record(const IdAndReport*) {
  return json::record<IdAndReport>("IdAndReport", json::field("id", &IdAndReport::id),
                                   json::field("report", &IdAndReport::report));
}

TEST(MoveSummaryJson, WholeObject) {
  // The byte count is the largest 64-bit unsigned value, so it would come out wrong if it passed
  // through a signed integer or a double. The quotes and the backslash in the names must come out
  // escaped.
  MoveSummary summary{1, 12, 18446744073709551615ull, 2, {"Edit \"A\"", "B\\C"}};
  EXPECT_EQ(move_summary_json(summary),
            "{\"folders\":1,\"files\":12,\"bytes\":18446744073709551615,"
            "\"resolve\":{\"projects\":2,\"stuck\":[\"Edit \\\"A\\\"\",\"B\\\\C\"]}}");
  // An empty summary still writes each member: zeros for the counts and [] for the list, never
  // null or a missing key.
  EXPECT_EQ(move_summary_json({}),
            "{\"folders\":0,\"files\":0,\"bytes\":0,\"resolve\":{\"projects\":0,\"stuck\":[]}}");
}

TEST(ResolveCountsRecord, MemberFirstOrAfterOthers) {
  MoveSummary summary{0, 0, 0, 3, {"x"}};
  EXPECT_EQ(json::to_json(ResolveOnly{resolve_counts(summary)}),
            "{\"resolve\":{\"projects\":3,\"stuck\":[\"x\"]}}");

  // The same record after another member: a comma must now separate it from "kind", and its own
  // text stays the same.
  EXPECT_EQ(json::to_json(KindAndResolve{"moved", resolve_counts(summary)}),
            "{\"kind\":\"moved\",\"resolve\":{\"projects\":3,\"stuck\":[\"x\"]}}");
}

TEST(VerifyReportRecord, Member) {
  // The two lists differ in length and content, so swapping mismatched and missing would show. The
  // slash in "c/d.png" is expected unescaped.
  VerifyReport report{5, {"a.mov"}, {"b.wav", "c/d.png"}};
  EXPECT_EQ(json::to_json(IdAndReport{1, report}),
            "{\"id\":1,\"report\":{\"matched\":5,\"mismatched\":[\"a.mov\"],"
            "\"missing\":[\"b.wav\",\"c/d.png\"]}}");

  EXPECT_EQ(json::to_json(ReportOnly{}),
            "{\"report\":{\"matched\":0,\"mismatched\":[],\"missing\":[]}}");
}

TEST(WriteRoute, EveryValue) {
  struct Case {
    Route route;
    std::string expected;
  };
  // Each case writes the route after an "id" member. The last casts 7, which names no route, and
  // expects the same "unknown" as the real enumerator.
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
  // Here the route is the object's first member, so no comma may precede its key.
  json::Writer alone;
  alone.begin_object();
  write_route(alone, Route::relay);
  alone.end_object();
  EXPECT_EQ(alone.text(), "{\"route\":\"relay\"}");
}

}  // namespace
}  // namespace montaro::core
