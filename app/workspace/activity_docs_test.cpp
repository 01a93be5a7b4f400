/*
 * Pins the exact ids, scope keys and JSON bytes of activity documents, then checks the reader from
 * both sides: what it tolerates from other writers and what makes it refuse a body.
 */
#include "app/workspace/activity_docs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace montaro::workspace {
namespace {

TEST(ActivityDocs, ScopeKeysAndIds) {
  struct Case {
    std::optional<std::string> project;
    std::string key;
  };
  // The last entry lacks the colon, so it is an ordinary project id and gets the "project:"
  // prefix.
  const std::vector<Case> cases = {
      {std::nullopt, "library"},
      {"artifacts", "artifacts"},
      {"series:7-1", "series:7-1"},
      {"7-2", "project:7-2"},
      {"series", "project:series"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(activity_scope_key(c.project), c.key) << c.project.value_or("(none)");
  }
  // A scope key may hold a colon itself, so the id can have more than two separators.
  EXPECT_EQ(activity_doc_id("42", "project:7-2"), "activity:42:project:7-2");
  EXPECT_EQ(legacy_activity_doc_id("42"), "activity:42");
}

TEST(ActivityDocs, WritesCompactKeysInOrderAndReadsItBack) {
  // One entry has a project and no device, the other the reverse. That shows the difference in
  // writing: a missing project becomes null, while a missing device leaves its key out.
  const std::vector<ActivityDocEntry> entries = {
      {20, "structure", "Renamed \"A\"", 5, "7-2", std::nullopt},
      {10, "access", "Changed roles", 5, std::nullopt, 9},
  };
  const std::string body = write_activity_doc(entries);
  EXPECT_EQ(body,
            R"([{"at":20,"kind":"structure","text":"Renamed \"A\"","workspace":5,"project":"7-2"},)"
            R"({"at":10,"kind":"access","text":"Changed roles","workspace":5,"project":null,)"
            R"("device":9}])");
  auto again = parse_activity_doc(body);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, entries);
  EXPECT_EQ(write_activity_doc({}), "[]");
}

TEST(ActivityDocs, ReadsOtherWritersLooselyButRefusesAWholeBadBody) {
  // The first entry leaves the optional keys out and the second gives them as null; both must read
  // as none. Shuffled keys, an unknown key and white space around the array are accepted too.
  auto loose = parse_activity_doc(
      R"( [ {"text":"t","kind":"k","at":3,"extra":[1,2]}, )"
      R"({"at":4,"kind":"k","text":"u","workspace":null,"project":null,"device":null} ] )"
      "\n");
  ASSERT_TRUE(loose.ok()) << loose.error().message();
  const std::vector<ActivityDocEntry> want = {{3, "k", "t", std::nullopt, std::nullopt, std::nullopt},
                                              {4, "k", "u", std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(*loose, want);

  // Numbers given as strings are not converted, and an empty body is a fault, not an empty list.
  const std::vector<std::string> refused = {
      R"([{"at":1,"kind":"k","text":"t"}] x)",     // text after the array
      R"([{"at":1,"text":"t"}])",                  // no kind
      R"([{"at":1.5,"kind":"k","text":"t"}])",     // not a whole number
      R"([{"at":1,"kind":"k","text":"t","workspace":"5"}])",
      R"([{"at":1,"kind":"k","text":"t","device":"9"}])",
      R"([[1,"k","t",null,null]])",                // an element that is not an object
      R"({"at":1,"kind":"k","text":"t"})",         // not an array
      "",
  };
  for (const std::string& body : refused) {
    EXPECT_FALSE(parse_activity_doc(body).ok()) << body;
  }
}

}  // namespace
}  // namespace montaro::workspace
