/*
 * Exercises the document-list cache on a manual clock, so ages are exact and no test waits. Most
 * tests share one path: a lookup misses and yields a generation, a store hands that generation
 * back, and a confirmation of the feed lets the next lookup hit. The table test checks both age
 * limits, and others cover invalidation during a fetch, the key and replacement. The last test
 * uses whole application service objects to check that a write reaches only its own cache.
 */
#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/server/docs_cache.hpp"

namespace montaro::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct TestDoc {
  std::string id;
  bool operator==(const TestDoc&) const = default;
};

using Cache = DocsCacheT<TestDoc>;

const std::vector<TestDoc> k_docs{{"series:1"}, {"note:2"}};
const std::optional<std::string> k_token = "tok";

// Fills the entry from a fresh miss, as a fetch would.
void fill(Cache& cache, const std::optional<std::string>& token, std::int64_t workspace,
          const std::vector<TestDoc>& docs = k_docs) {
  auto miss = cache.lookup(token, workspace);
  // A fatal assertion leaves only this helper, not the calling test; the test then carries on
  // without the stored list.
  ASSERT_FALSE(miss.hit());
  cache.store(token, workspace, miss.generation, docs);
}

TEST(DocsCache, MissesWhileTheFeedHasNeverAnswered) {
  base::ManualClock clock;
  Cache cache(clock);
  // The store succeeds even with a silent feed. The next lookup misses because of the feed check
  // alone, and the same entry hits once confirm() has run.
  fill(cache, k_token, 7);
  EXPECT_FALSE(cache.lookup(k_token, 7).hit());
  cache.confirm();
  auto hit = cache.lookup(k_token, 7);
  ASSERT_TRUE(hit.hit());
  EXPECT_EQ(*hit.docs, k_docs);
}

struct AgeCase {
  milliseconds feed_age;   // since the feed last answered
  milliseconds entry_age;  // since the list was stored
  bool hit;
};

class DocsCacheAges : public ::testing::TestWithParam<AgeCase> {};

TEST_P(DocsCacheAges, UsesAListOnlyWhileTheFeedIsAliveAndTheListYoung) {
  const AgeCase& c = GetParam();
  base::ManualClock clock;
  Cache cache(clock);
  // The older event has to happen first. Feed 59 s and entry 299 s: fill at 0, confirm at 240,
  // look up at 299. Feed 61 s and entry 1 s: confirm at 0, fill at 60, look up at 61.
  if (c.entry_age >= c.feed_age) {
    fill(cache, k_token, 7);
    clock.advance(c.entry_age - c.feed_age);
    cache.confirm();
    clock.advance(c.feed_age);
  } else {
    cache.confirm();
    clock.advance(c.feed_age - c.entry_age);
    fill(cache, k_token, 7);
    clock.advance(c.entry_age);
  }
  EXPECT_EQ(cache.lookup(k_token, 7).hit(), c.hit);
}

// Both limits are exclusive: exactly 60 s or 300 s misses. The entry's age is cut to whole
// seconds, so 299,999 ms counts as 299 s and still hits.
INSTANTIATE_TEST_SUITE_P(Table, DocsCacheAges,
                         ::testing::Values(AgeCase{seconds(59), seconds(299), true},
                                           AgeCase{seconds(60), seconds(299), false},
                                           AgeCase{seconds(59), seconds(300), false},
                                           AgeCase{seconds(0), seconds(0), true},
                                           AgeCase{milliseconds(59'999), milliseconds(299'999),
                                                   true},
                                           AgeCase{seconds(61), seconds(1), false},
                                           AgeCase{seconds(1), seconds(301), false}));

TEST(DocsCache, TimesLaterThanNowCountAsJustNow) {
  base::ManualClock clock;
  Cache cache(clock);
  fill(cache, k_token, 7);
  cache.confirm();
  // Both recorded times now lie 30 s ahead. The feed's age is -30 s, which is below its limit, and
  // the entry's age is clamped to 0.
  clock.advance(-seconds(30));
  EXPECT_TRUE(cache.lookup(k_token, 7).hit());
}

TEST(DocsCache, DropsAStoreWhenAnInvalidationHappenedDuringTheMiss) {
  base::ManualClock clock;
  Cache cache(clock);
  cache.confirm();
  auto miss = cache.lookup(k_token, 7);
  ASSERT_FALSE(miss.hit());
  cache.invalidate();  // a write completed while the list was being fetched
  cache.store(k_token, 7, miss.generation, k_docs);
  auto again = cache.lookup(k_token, 7);
  EXPECT_FALSE(again.hit());
  EXPECT_EQ(again.generation, miss.generation + 1);

  // The second miss returned the raised generation, so the same list is now accepted.
  cache.store(k_token, 7, again.generation, k_docs);
  EXPECT_TRUE(cache.lookup(k_token, 7).hit());
}

TEST(DocsCache, InvalidationEmptiesEveryEntryAndAdvancesTheGeneration) {
  base::ManualClock clock;
  Cache cache(clock);
  cache.confirm();
  fill(cache, k_token, 1);
  fill(cache, std::nullopt, 2);
  // Filling entries leaves the generation alone; only an invalidation or a reported change raises
  // it.
  EXPECT_EQ(cache.generation(), 0u);
  cache.invalidate();
  EXPECT_EQ(cache.generation(), 1u);
  // The feed still counts as fresh after invalidate(), so these misses come from the emptied map.
  EXPECT_FALSE(cache.lookup(k_token, 1).hit());
  EXPECT_FALSE(cache.lookup(std::nullopt, 2).hit());
}

TEST(DocsCache, KeysByTokenAndWorkspace) {
  base::ManualClock clock;
  Cache cache(clock);
  cache.confirm();
  fill(cache, k_token, 1, {{"a"}});
  fill(cache, std::nullopt, 1, {{"b"}});
  EXPECT_EQ(*cache.lookup(k_token, 1).docs, std::vector<TestDoc>{{"a"}});
  // No token is the empty token.
  EXPECT_EQ(*cache.lookup(std::string(), 1).docs, std::vector<TestDoc>{{"b"}});
  EXPECT_FALSE(cache.lookup(std::string("other"), 1).hit());
  EXPECT_FALSE(cache.lookup(k_token, 2).hit());

  // A later store replaces the entry.
  auto miss = cache.lookup(k_token, 2);
  // The generation belongs to the whole cache, not to a key, so the one from workspace 2's miss is
  // valid for workspace 1.
  cache.store(k_token, 1, miss.generation, {{"c"}});
  EXPECT_EQ(*cache.lookup(k_token, 1).docs, std::vector<TestDoc>{{"c"}});
}

// Each application has a cache of its own, emptied by its own writes only.
TEST(DocsCache, AnApplicationsCacheHearsOnlyItsOwnWrites) {
  core::AppServices one, other;
  EXPECT_EQ(one.docs_cache.generation(), 0u);
  one.writes.notify();
  EXPECT_EQ(one.docs_cache.generation(), 1u);
  EXPECT_EQ(other.docs_cache.generation(), 0u);
}

}  // namespace
}  // namespace montaro::server
