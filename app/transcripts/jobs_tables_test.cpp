// The transcripts' key lists and their change event.

#include "app/transcripts/jobs_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_state.hpp"

namespace montaro::transcripts {
namespace {

// Three of the four additions are "p1"; a single `remove_all` must take all three and leave "c2".
TEST(TranscriptKeyList, RemovingAKeyTakesEveryOccurrenceAndLeavesTheOthers) {
  TranscriptKeyList list;
  EXPECT_FALSE(list.contains("p0"));
  list.remove_all("p0");  // nothing there: no change, no failure
  for (const char* key : {"p1", "c2", "p1", "p1"}) list.add(key);
  EXPECT_TRUE(list.contains("p1"));
  list.remove_all("p1");
  EXPECT_FALSE(list.contains("p1"));
  EXPECT_TRUE(list.contains("c2"));
  EXPECT_FALSE(list.contains("c"));  // whole keys only
}

// The result tells whether the key went in: true at first, false for the duplicate, and true again
// once `remove_all` has taken it out.
TEST(TranscriptKeyList, AddingUnlessPresentAddsAKeyOnceUntilItIsRemoved) {
  TranscriptKeyList list;
  EXPECT_TRUE(list.add_if_absent("p1"));
  EXPECT_FALSE(list.add_if_absent("p1"));
  EXPECT_TRUE(list.add_if_absent("p12"));  // whole keys only
  list.remove_all("p1");
  EXPECT_FALSE(list.contains("p1"));
  EXPECT_TRUE(list.add_if_absent("p1"));
}

// Four threads share one list, each doing 200 add-and-remove rounds on its own key and then one
// last add. A lost addition or a removal that hit another thread's key could show as a key missing
// at the end.
TEST(TranscriptKeyList, ThreadsAddingAndRemovingTheirOwnKeysDontDisturbEachOther) {
  TranscriptKeyLists lists;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&lists, t] {
      const std::string mine = "c" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        lists.found_elsewhere.add(mine);
        lists.found_elsewhere.remove_all(mine);
      }
      lists.found_elsewhere.add(mine);
    });
  }
  // Joined before the checks, so every thread's last add has happened by then.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(lists.found_elsewhere.contains("c" + std::to_string(t)));
  EXPECT_FALSE(lists.transcripts_publishing.contains("c0"));  // the lists are separate
}

TEST(TranscriptChanged, ThePayloadIsTheKeyAsAJsonString) {
  test::RecordingEvents events;
  const std::string path_key = "p" + std::string(32, 'a');
  emit_transcript_changed(events, path_key);
  // The quotation mark inside the key has to arrive with a backslash before it, within the outer
  // pair that makes the payload a JSON string.
  emit_transcript_changed(events, "odd\"key");
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"transcript-changed", "\"" + path_key + "\""},
                                 {"transcript-changed", "\"odd\\\"key\""}}));
}

}  // namespace
}  // namespace montaro::transcripts
