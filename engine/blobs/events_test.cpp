/*
 * Pins the JSON of events and reports by comparing whole strings, so a renamed key, a changed
 * order or added whitespace fails. The second test also covers the speed calculation and the
 * values that become null.
 */
#include "engine/blobs/events.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace montaro::engine::blobs {
namespace {

TEST(TransferEvents, JsonForms) {
  EXPECT_EQ(to_json(event::Connected{12.5, Route::relay}),
            R"({"event":"connected","data":{"ms":12.5,"route":"relay"}})");
  EXPECT_EQ(to_json(event::Checking{7}), R"({"event":"checking","data":{"bytes":7}})");
  EXPECT_EQ(to_json(event::Planned{0, 0, 0}),
            R"({"event":"planned","data":{"files":0,"bytes":0,"alreadyLocal":0}})");
  EXPECT_EQ(
      to_json(event::Progress{1, 2, 3, 0.5, Route::direct, 1}),
      R"({"event":"progress","data":{"received":1,"have":2,"total":3,"mbytesPerSec":0.5,"route":"direct","filesDone":1}})");
  EXPECT_EQ(to_json(event::Exported{2, 1}),
            R"({"event":"exported","data":{"files":2,"skipped":1}})");
  // The inner braces build the VerifyReport: one match, "a" mismatched, nothing missing. The empty
  // list must appear as [] rather than be left out.
  EXPECT_EQ(
      to_json(event::Verified{{1, {"a"}, {}}}),
      R"({"event":"verified","data":{"report":{"matched":1,"mismatched":["a"],"missing":[]}}})");
}

TEST(TransferEvents, DoneCarriesTheReportWithoutSkippedPaths) {
  FetchReport r;
  r.files = 2;
  r.bytes_requested = 10;
  r.payload_bytes = 3'000'000;
  r.secs = 2.0;
  // 3,000,000 / 1e6 / 2.0 is 1.5, the value expected in the text below.
  r.mbytes_per_sec = mbytes_per_sec(r.payload_bytes, r.secs);
  r.route = Route::direct;
  r.skipped = {"never/written"};
  EXPECT_EQ(
      to_json(event::Done{r}),
      R"({"event":"done","data":{"summary":{"files":2,"bytesRequested":10,"alreadyLocal":0,)"
      R"("payloadBytes":3000000,"secs":2.0,"mbytesPerSec":1.5,"route":"direct","directAfterSecs":null,)"
      R"("verify":{"matched":0,"mismatched":[],"missing":[]}}}})");
  r.direct_after_secs = 0.25;
  // JSON has no NaN, so the writer is expected to put null in its place.
  r.secs = NAN;
  std::string json = to_json(r);
  EXPECT_NE(json.find(R"("secs":null)"), std::string::npos);
  EXPECT_NE(json.find(R"("directAfterSecs":0.25)"), std::string::npos);
  // Exact equality holds because the expected value divides in the same order as the function,
  // with the time raised to 1e-9.
  EXPECT_EQ(mbytes_per_sec(1000, 0.0), 1000.0 / 1e6 / 1e-9);
}

}  // namespace
}  // namespace montaro::engine::blobs
