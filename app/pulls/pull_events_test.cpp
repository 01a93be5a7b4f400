// What the page hears of a running download, and the file counts kept on the way, through a real
// state's event sink.

#include "app/pulls/pull_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "app/core/app_state.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::pulls {
namespace {

namespace ev = engine::blobs::event;
using engine::blobs::Route;

// Drives the code through a real app state and reads back what reached the recording event sink
// and the count map.
class PullEventsTest : public ::testing::Test {
 protected:
  // The payload of the one "pull-event" this report made.
  std::string payload(std::int64_t id, const engine::blobs::FetchEvent& event) {
    // The sink keeps earlier events too, so the number before the call shows that this report
    // added exactly one.
    const std::size_t before = t.events->events().size();
    pull_event_payload(*t.state, id, event);
    auto events = t.events->events();
    EXPECT_EQ(events.size(), before + 1);
    if (events.size() != before + 1) return {};
    EXPECT_EQ(events.back().first, "pull-event");
    return events.back().second;
  }
  // Copies the entry out, so the lock is released on return and a test can report again straight
  // away. No entry gives nullopt, which differs from an entry with zero files fetched.
  std::optional<core::DownloadProgress> counts(std::int64_t id) {
    auto progress = t.state->download_progress().lock();
    auto found = progress->find(core::PullId{id});
    if (found == progress->end()) return std::nullopt;
    return found->second;
  }

  test::TestState t;
};

// Builds a finished transfer of 300 bytes in which whatever was not payload was already local: a
// payload of 200 leaves 100, a payload of 0 leaves 300. The payload must not exceed 300, as the
// subtraction is unsigned.
engine::blobs::FetchSummary summary(std::uint64_t payload, double secs,
                                    std::optional<double> direct_after) {
  engine::blobs::FetchSummary s;
  s.files = 2;
  s.bytes_requested = 300;
  s.already_local = 300 - payload;
  s.payload_bytes = payload;
  s.secs = secs;
  // The rate comes from the engine's own function: 200 bytes in 2 s are 100 bytes a second, the
  // 0.0001 expected below. With infinite seconds the rate is 0.0, while the seconds themselves
  // become null.
  s.mbytes_per_sec = engine::blobs::mbytes_per_sec(payload, secs);
  s.route = Route::direct;
  s.direct_after_secs = direct_after;
  s.verify = {2, {}, {}};
  s.skipped = {"left alone.mov"};
  return s;
}

TEST_F(PullEventsTest, EveryKindIsWrappedWithTheDownloadsIdInTheseOrders) {
  // JSON has no number for either of these; both are expected as null.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<engine::blobs::FetchEvent, std::string>> cases = {
      {ev::Connected{12.5, Route::relay},
       R"({"id":9,"event":{"event":"connected","data":{"ms":12.5,"route":"relay"}}})"},
      {ev::Connected{nan, Route::unknown},
       R"({"id":9,"event":{"event":"connected","data":{"ms":null,"route":"unknown"}}})"},
      {ev::Checking{4096}, R"({"id":9,"event":{"event":"checking","data":{"bytes":4096}}})"},
      {ev::Planned{3, 3'000'000, 1'000'000},
       R"({"id":9,"event":{"event":"planned","data":{"files":3,"bytes":3000000,"alreadyLocal":1000000}}})"},
      {ev::Progress{500'000, 1'500'000, 3'000'000, 0.25, Route::direct, 2},
       R"({"id":9,"event":{"event":"progress","data":{"received":500000,"have":1500000,"total":3000000,"mbytesPerSec":0.25,"route":"direct","filesDone":2}}})"},
      {ev::Progress{1, 1, 1, inf, Route::relay, 1},
       R"({"id":9,"event":{"event":"progress","data":{"received":1,"have":1,"total":1,"mbytesPerSec":null,"route":"relay","filesDone":1}}})"},
      {ev::Exported{2, 1},
       R"({"id":9,"event":{"event":"exported","data":{"files":2,"skipped":1}}})"},
      {ev::Verified{{2, {}, {}}},
       R"({"id":9,"event":{"event":"verified","data":{"report":{"matched":2,"mismatched":[],"missing":[]}}}})"},
      {ev::Verified{{0, {"a \"b\".mov"}, {"c/d.mov"}}},
       R"({"id":9,"event":{"event":"verified","data":{"report":{"matched":0,"mismatched":["a \"b\".mov"],"missing":["c/d.mov"]}}}})"},
      // Stayed direct; nothing transferred; the skipped paths never reach the page.
      {ev::Done{summary(0, 0.0, std::nullopt)},
       R"({"id":9,"event":{"event":"done","data":{"summary":{"files":2,"bytesRequested":300,"alreadyLocal":300,"payloadBytes":0,"secs":0.0,"mbytesPerSec":0.0,"route":"direct","directAfterSecs":null,"verify":{"matched":2,"mismatched":[],"missing":[]}}}}})"},
      {ev::Done{summary(200, 2.0, 12.5)},
       R"({"id":9,"event":{"event":"done","data":{"summary":{"files":2,"bytesRequested":300,"alreadyLocal":100,"payloadBytes":200,"secs":2.0,"mbytesPerSec":0.0001,"route":"direct","directAfterSecs":12.5,"verify":{"matched":2,"mismatched":[],"missing":[]}}}}})"},
      {ev::Done{summary(200, inf, nan)},
       R"({"id":9,"event":{"event":"done","data":{"summary":{"files":2,"bytesRequested":300,"alreadyLocal":100,"payloadBytes":200,"secs":null,"mbytesPerSec":0.0,"route":"direct","directAfterSecs":null,"verify":{"matched":2,"mismatched":[],"missing":[]}}}}})"},
  };
  // Whole strings are compared, so the order of the keys and the form of the numbers count as well
  // as the values.
  for (const auto& [event, json] : cases) EXPECT_EQ(payload(9, event), json);
  EXPECT_EQ(payload(-3, ev::Checking{1}),
            R"({"id":-3,"event":{"event":"checking","data":{"bytes":1}}})");
}

TEST_F(PullEventsTest, PlannedSetsTheCountsAndProgressMovesThemOn) {
  (void)payload(5, ev::Connected{1.0, Route::direct});
  // A connection alone makes no entry; that takes a "planned".
  EXPECT_EQ(counts(5), std::nullopt);
  (void)payload(5, ev::Planned{7, 700, 0});
  // Asserted rather than expected, because the lines below dereference the result.
  ASSERT_TRUE(counts(5));
  EXPECT_EQ(counts(5)->to_fetch, 7u);
  EXPECT_EQ(counts(5)->fetched, 0u);
  (void)payload(5, ev::Progress{400, 400, 700, 1.0, Route::direct, 4});
  EXPECT_EQ(counts(5)->to_fetch, 7u);
  EXPECT_EQ(counts(5)->fetched, 4u);
  // Other kinds leave them.
  (void)payload(5, ev::Exported{7, 0});
  (void)payload(5, ev::Verified{{7, {}, {}}});
  EXPECT_EQ(counts(5)->fetched, 4u);

  // A second attempt starts afresh.
  (void)payload(5, ev::Planned{3, 300, 400});
  // Both numbers are replaced: 7 files to fetch with 4 done become 3 with 0 done.
  EXPECT_EQ(counts(5)->to_fetch, 3u);
  EXPECT_EQ(counts(5)->fetched, 0u);

  // Once the fetch task removed the entry, progress brings none back but is still heard.
  t.state->download_progress().lock()->erase(core::PullId{5});
  // The event still goes out, as the emit does not depend on whether an entry was found.
  EXPECT_FALSE(payload(5, ev::Progress{500, 500, 700, 1.0, Route::direct, 5}).empty());
  EXPECT_EQ(counts(5), std::nullopt);
  // Another download's counts are its own.
  (void)payload(6, ev::Planned{2, 2, 0});
  (void)payload(7, ev::Progress{1, 1, 2, 1.0, Route::direct, 1});
  // The progress went to download 7, so the entry of 6 stays at 0, and 7 gets none because it was
  // never planned.
  EXPECT_EQ(counts(6)->fetched, 0u);
  EXPECT_EQ(counts(7), std::nullopt);
}

// When bytes stop, the rate goes within a few seconds (in virtual time here): the last progress
// is told again with no rate. The next bytes bring it back; after the last progress (the files
// being placed) or once the download ended nothing more is said.
TEST_F(PullEventsTest, TheRateFallsAwayWhenBytesStop) {
  using namespace std::chrono_literals;
  // Declared before the watch and so destroyed after it, since the watch holds a timer made here.
  runtime::testing::ManualTimers timers;
  ProgressWatch watch(*t.state, 9, timers.make(), 3000ms);
  // Lists the progress events as "rate/files done", for example "392.6/1", or "null/1" for a quiet
  // notice. Kinds without both fields, such as "exported", don't match the pattern and are left
  // out of the counts below.
  auto heard = [&] {
    std::vector<std::string> out;
    static const std::regex pattern(R"re("event":"([a-z]+)".*"mbytesPerSec":([^,]+),.*"filesDone":([0-9]+))re");
    for (const auto& [name, text] : t.events->events()) {
      std::smatch m;
      if (name == "pull-event" && std::regex_search(text, m, pattern)) out.push_back(m[2].str() + "/" + m[3].str());
    }
    return out;
  };
  watch.report(ev::Progress{100, 100, 1000, 392.6, Route::direct, 1});
  // One millisecond short of the 3000 ms wait: still only the report itself.
  timers.advance(2999ms);
  EXPECT_EQ(heard(), (std::vector<std::string>{"392.6/1"}));
  timers.advance(1ms);
  EXPECT_EQ(heard(), (std::vector<std::string>{"392.6/1", "null/1"}));
  // The notice cleared the stored progress and started no new wait, so a further minute adds
  // nothing.
  timers.advance(60s);  // told once
  EXPECT_EQ(heard().size(), 2u);

  watch.report(ev::Progress{200, 200, 1000, 5.0, Route::direct, 2});
  timers.advance(1000ms);
  watch.report(ev::Progress{300, 300, 1000, 6.0, Route::direct, 3});
  // By now 3999 ms have passed since the 5.0 report, beyond its own wait, but only 2999 ms since
  // the 6.0 one. A null here would mean that the first wait had outlived the second report.
  timers.advance(2999ms);  // each progress starts the wait afresh
  EXPECT_EQ(heard(), (std::vector<std::string>{"392.6/1", "null/1", "5.0/2", "6.0/3"}));
  // Another kind cancels the wait. The event itself isn't listed by heard, so the size stays at 4.
  watch.report(ev::Exported{3, 0});
  timers.advance(60s);
  EXPECT_EQ(heard().size(), 4u);

  watch.report(ev::Progress{400, 400, 1000, 7.0, Route::direct, 4});
  // Stopping with a wait pending sends no notice, unlike settle: the last thing heard keeps its
  // rate, and no timer is left waiting.
  watch.stop();
  timers.advance(60s);
  EXPECT_EQ(heard().back(), "7.0/4");
  EXPECT_TRUE(timers.pending().empty());
}

TEST_F(PullEventsTest, PullsChangedCarriesNoPayload) {
  emit_pulls_changed(*t.state);
  auto events = t.events->events();
  // Asserted, because the first element is read next.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "pulls-changed");
  EXPECT_EQ(events[0].second, "null");
}

}  // namespace
}  // namespace montaro::pulls
