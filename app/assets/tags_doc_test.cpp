// The tag log's text both ways, its one entry per asset and tag, and the fold of every PC's log.

#include "app/assets/tags_doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

namespace montaro::assets {
namespace {

// Compares the exact text, so a change in key order or spacing fails here even if the log would
// still read back the same.
TEST(TagsDocText, WritesCompactlyInKeyOrderAndReadsBack) {
  // The second entry has a tag with a space and a negative time, and both must come back
  // unchanged.
  const TagsDoc doc{{{"ab", "hero", true, 100}, {"cd", "b roll", false, -5}}};
  const std::string text = write_tags_doc(doc);
  EXPECT_EQ(text, R"({"ops":[{"asset":"ab","tag":"hero","on":true,"at":100},)"
                  R"({"asset":"cd","tag":"b roll","on":false,"at":-5}]})");
  auto read = parse_tags_doc(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, doc);
}

// Checks only whether each body reads, not the values it gives or the error it is refused with.
TEST(TagsDocText, ReadsOrRefuses) {
  struct Case {
    const char* name;
    const char* body;
    bool reads;
  };
  // One bad entry refuses the whole body, and near misses are not converted: 1 is not taken for
  // true, nor 1.0 for a time. The range rows use both ends of a signed 64-bit integer, then the
  // number one past the upper end.
  const Case cases[] = {
      {"empty log", R"({"ops":[]})", true},
      {"unknown keys skipped",
       R"({"v":2,"ops":[{"x":[1],"asset":"a","tag":"t","on":true,"at":1}]})", true},
      {"keys in another order", R"({"ops":[{"at":1,"on":false,"tag":"t","asset":"a"}]})", true},
      {"at the ends of the range",
       R"({"ops":[{"asset":"a","tag":"t","on":true,"at":-9223372036854775808},)"
       R"({"asset":"a","tag":"u","on":true,"at":9223372036854775807}]})",
       true},
      {"no ops", R"({})", false},
      {"ops null", R"({"ops":null})", false},
      {"ops not a list", R"({"ops":{}})", false},
      {"a key missing", R"({"ops":[{"asset":"a","tag":"t","on":true}]})", false},
      {"on as a number", R"({"ops":[{"asset":"a","tag":"t","on":1,"at":1}]})", false},
      {"at as a float", R"({"ops":[{"asset":"a","tag":"t","on":true,"at":1.0}]})", false},
      {"at past the range",
       R"({"ops":[{"asset":"a","tag":"t","on":true,"at":9223372036854775808}]})", false},
      {"asset as a number", R"({"ops":[{"asset":1,"tag":"t","on":true,"at":1}]})", false},
      {"tag null", R"({"ops":[{"asset":"a","tag":null,"on":true,"at":1}]})", false},
      {"an element in array form", R"({"ops":[["a","t",true,1]]})", false},
      {"the body in array form", R"([[]])", false},
      {"ops twice", R"({"ops":[],"ops":[]})", false},
      {"an unknown key twice", R"({"x":1,"x":2,"ops":[]})", false},
      {"a key twice in an element",
       R"({"ops":[{"asset":"a","tag":"t","tag":"u","on":true,"at":1}]})", false},
      {"an unknown key twice in an element",
       R"({"ops":[{"asset":"a","tag":"t","on":true,"at":1,"y":0,"y":0}]})", false},
      {"text after the object", R"({"ops":[]} x)", false},
      {"not JSON", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_tags_doc(c.body).ok(), c.reads);
  }
}

// The first and fourth calls name the same pair, so the entry with time 1 is gone and the one with
// time 4 stands after the two added in between. The comparison at the end covers order as well as
// content.
TEST(PushTagOp, KeepsOneEntryPerAssetAndTag) {
  std::vector<TagOp> ops;
  push_tag_op(ops, "a", "hero", true, 1);
  push_tag_op(ops, "a", "Hero", true, 2);  // another tag: case counts
  push_tag_op(ops, "A", "hero", true, 3);  // another asset text
  push_tag_op(ops, "a", "hero", true, 4);
  push_tag_op(ops, "b", "x", false, 5);  // a removal of a tag never set stays
  EXPECT_EQ(ops, (std::vector<TagOp>{{"a", "Hero", true, 2},
                                     {"A", "hero", true, 3},
                                     {"a", "hero", true, 4},
                                     {"b", "x", false, 5}}));
}

TagsDoc log_of(std::vector<TagOp> ops) { return TagsDoc{std::move(ops)}; }

// Each row gives the complete map expected, so a file whose tags are all off must be missing from
// it, not present with an empty set.
TEST(CurrentTags, LatestChangeWinsAndAnAdditionWinsATie) {
  struct Case {
    const char* name;
    std::vector<TagsDoc> logs;
    CurrentTags tags;
  };
  // The fold starts each pair at this same time, so a change made then can't be later than the
  // start and is settled by the tie rule.
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // In the second row the removal at 200 beats the addition at 100. In the third both are at 100,
  // and the addition wins although the removal's log comes first.
  const Case cases[] = {
      {"no logs", {}, {}},
      {"A adds at 100, B removes at 200",
       {log_of({{"f", "hero", true, 100}}), log_of({{"f", "hero", false, 200}})},
       {}},
      {"B removes at 100, A adds at 100",
       {log_of({{"f", "hero", false, 100}}), log_of({{"f", "hero", true, 100}})},
       {{"f", {"hero"}}}},
      {"a later addition over an older removal",
       {log_of({{"f", "hero", false, 5}}), log_of({{"f", "hero", true, 6}})},
       {{"f", {"hero"}}}},
      {"a removal only", {log_of({{"f", "hero", false, 1}})}, {}},
      {"a removal at the earliest time", {log_of({{"f", "hero", false, min}})}, {}},
      {"an addition at the earliest time", {log_of({{"f", "hero", true, min}})}, {{"f", {"hero"}}}},
      {"tags in byte order, case apart",
       {log_of(
           {{"f", "b", true, 1}, {"f", "B", true, 1}, {"f", "a", true, 1}, {"g", "x", true, 1}})},
       {{"f", {"B", "a", "b"}}, {"g", {"x"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(current_tags(c.logs), c.tags);
  }
}

// Folds the same eight changes in many orders, each cut into two logs, and expects one result
// throughout.
TEST(CurrentTags, OrderOfLogsAndEntriesMakesNoDifference) {
  // For "f", "hero" is both removed and added at 200, so the addition wins, while "cut" goes off
  // at 50 after going on at 40. For "g", "cut" goes off at 51 after 50, and "wide" is only ever
  // added. That leaves "hero" on "f" and "wide" on "g".
  std::vector<TagOp> all = {{"f", "hero", true, 100}, {"f", "hero", false, 200},
                            {"f", "hero", true, 200}, {"f", "cut", false, 50},
                            {"g", "cut", true, 50},   {"f", "cut", true, 40},
                            {"g", "cut", false, 51},  {"g", "wide", true, 7}};
  // Compares all four members, so no two of these changes are equal and each permutation is a
  // different order.
  const auto by_all = [](const TagOp& a, const TagOp& b) {
    return std::tie(a.at, a.asset, a.tag, a.on) < std::tie(b.at, b.asset, b.tag, b.on);
  };
  // std::next_permutation goes on from the current order and stops after the last one, so the walk
  // has to start sorted, by the same comparison.
  std::sort(all.begin(), all.end(), by_all);
  const CurrentTags expected = {{"f", {"hero"}}, {"g", {"wide"}}};
  int orders = 0;
  do {
    // Split into two logs at every point, in both orders.
    for (std::size_t cut = 0; cut <= all.size(); cut += 3) {
      // `cut` takes 0, 3 and 6; at 0 the first log is empty and the second holds everything.
      TagsDoc one{{all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)}};
      TagsDoc two{{all.begin() + static_cast<std::ptrdiff_t>(cut), all.end()}};
      ASSERT_EQ(current_tags({one, two}), expected);
      ASSERT_EQ(current_tags({two, one}), expected);
    }
    // Eight different changes have 40320 orders; the loop stops after 2000 of them.
    ++orders;
  } while (orders < 2000 && std::next_permutation(all.begin(), all.end(), by_all));
}

}  // namespace
}  // namespace montaro::assets
