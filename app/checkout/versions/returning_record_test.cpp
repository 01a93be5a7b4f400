/*
 * Checks the split of a stored value, then writes, replaces, reads and clears records in a test
 * database. One check reads the settings row directly, which pins the stored text itself and not
 * just that writing and reading agree.
 */
#include "app/checkout/versions/returning_record.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_state.hpp"

namespace montaro::checkout {
namespace {

const std::string k_hex64(64, 'a');

// A bar at the very end or start gives empty parts, yet still a record; only a value with no bar
// gives none.
TEST(ReturningRecord, SplitAtTheFirstBar) {
  struct Case {
    std::string value;
    std::optional<ReturningRecord> record;
  } cases[] = {
      {k_hex64 + "|Ep 12 v3 (Ann).montaro-resolve",
       ReturningRecord{k_hex64, "Ep 12 v3 (Ann).montaro-resolve"}},
      {"ab|a|b.drp", ReturningRecord{"ab", "a|b.drp"}},
      {"|", ReturningRecord{"", ""}},
      {k_hex64, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_returning(c.value), c.record) << c.value;
}

TEST(ReturningRecord, KeptPerWorkspaceAndProjectWithTheDigestLowerCased) {
  test::TestState t;
  EXPECT_EQ(returning_key(-3, "p1"), "returning:-3:p1");
  // Upper-case digits in the digest and a bar in the file name: the first must be folded, the
  // second must survive the round trip.
  ASSERT_TRUE(set_returning(*t.state, 7, "p1", "Cut | final.drp", "ABCDEF0123" + k_hex64));
  EXPECT_EQ(t.text("SELECT value FROM settings WHERE key = 'returning:7:p1'"),
            "abcdef0123" + k_hex64 + "|Cut | final.drp");
  auto read = read_returning(*t.state, 7, "p1");
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, (ReturningRecord{"abcdef0123" + k_hex64, "Cut | final.drp"}));

  ASSERT_TRUE(set_returning(*t.state, 7, "p1", "v4.drp", k_hex64));  // replaces the first
  EXPECT_EQ(read_returning(*t.state, 7, "p1")->value().file_name, "v4.drp");
  // Another workspace, a longer project id and a shorter one: each must miss, as keys match whole.
  for (auto [workspace, project] : {std::pair{8, "p1"}, {7, "p10"}, {7, "p"}}) {
    EXPECT_EQ(*read_returning(*t.state, workspace, project), std::nullopt);
  }
  t.set("returning:7:p2", k_hex64);  // no bar: no record
  EXPECT_EQ(*read_returning(*t.state, 7, "p2"), std::nullopt);

  ASSERT_TRUE(clear_returning(*t.state, 7, "p1"));
  EXPECT_EQ(*read_returning(*t.state, 7, "p1"), std::nullopt);
  EXPECT_TRUE(clear_returning(*t.state, 7, "p1"));  // nothing to clear
}

}  // namespace
}  // namespace montaro::checkout
