/*
 * Tests storing and reading list orders through the commands "set_ui_order" and "ui_order", and
 * compares their answers with the raw text of the setting. The fixture builds the JSON arguments,
 * reads the map back as the page would get it, and reads the setting past the commands. Each test
 * gets a fixture and core of its own, so no stored order carries over.
 */
#include "app/workspace/ui_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::workspace {
namespace {

class UiOrderTest : public ::testing::Test {
 protected:
  test::Answer set(const std::string& key, const std::vector<std::string>& ids) {
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + json::quote(ids[i]);
    return core.call("set_ui_order", R"({"key":)" + json::quote(key) + R"(,"ids":)" + list + "]}");
  }
  std::string orders() {
    auto answer = core.call("ui_order");
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.json;
  }
  std::optional<std::string> stored() { return core.setting("ui_order"); }

  test::CommandCore core{std::nullopt};
};

TEST_F(UiOrderTest, ListsComeBackAsSentAndAnEmptyListClearsOnlyItsOwn) {
  EXPECT_EQ(orders(), "{}");
  ASSERT_TRUE(set("clear-me", {}).ok);
  EXPECT_EQ(stored(), "{}") << "clearing what was never stored still writes the map";

  ASSERT_TRUE(set("series", {"b", "a", "b", ""}).ok);
  ASSERT_TRUE(set("", {"x y"}).ok);
  ASSERT_TRUE(set("projects:é", {"p2", "p1"}).ok);
  // The map sorts its keys bytewise, so the empty key comes first and "projects:é" precedes
  // "series", although "series" was set first.
  EXPECT_EQ(orders(), R"({"":["x y"],"projects:é":["p2","p1"],"series":["b","a","b",""]})");
  EXPECT_EQ(stored(), orders()) << "stored compactly";

  ASSERT_TRUE(set("series", {"c"}).ok);  // replaces the list whole
  ASSERT_TRUE(set("projects:é", {}).ok);
  const auto answer = set("projects:é", {});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(orders(), R"({"":["x y"],"series":["c"]})");
}

TEST_F(UiOrderTest, RefusesLongOrdersBeforeTouchingTheStoredOne) {
  const std::string id(200, 'i');
  // With the key of 200 bytes below, this meets all three limits exactly; the refused cases go
  // over a limit by one.
  const std::vector<std::string> most(5000, id);
  ASSERT_TRUE(set(std::string(200, 'k'), most).ok) << "the limits themselves are accepted";
  ASSERT_TRUE(set("kept", {"a"}).ok);
  const auto before = stored();

  std::vector<std::string> too_many = most;
  too_many.push_back("a");
  std::vector<std::string> one_long = {"a", id + "i"};
  // The last case pairs a long key with an empty list: lengths are checked before the branch that
  // removes a list, so it is refused too.
  struct Case {
    std::string key;
    std::vector<std::string> ids;
  } cases[] = {{std::string(201, 'k'), {"a"}}, {"kept", too_many}, {"kept", one_long},
               {std::string(201, 'k'), {}}};
  for (const auto& c : cases) {
    auto answer = set(c.key, c.ids);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote("That order is too long.")) << c.key.size();
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(UiOrderTest, AStoredValueThatDoesNotReadCountsAsEmptyAndIsReplaced) {
  // One bad part fails the whole read: in the third text the list of "a" is fine, but the "x"
  // after the object drops it too. The next change then stores a map with only "b".
  for (const char* text : {"not json", R"({"a":[1]})", R"({"a":["x"]} x)", R"(["a"])",
                           R"({"a":"x"})", R"({"a":null})"}) {
    core.t.set("ui_order", text);
    EXPECT_EQ(orders(), "{}") << text;
    ASSERT_TRUE(set("b", {"y"}).ok);
    EXPECT_EQ(stored(), R"({"b":["y"]})") << text;
  }
  core.t.set("ui_order", " {\"a\":[\"1\"],\"a\":[\"2\"]}\n");
  EXPECT_EQ(orders(), R"({"a":["2"]})") << "a key given twice keeps its later list";
}

TEST_F(UiOrderTest, AFailedWriteAnswersTheDatabasesOwnText) {
  {
    // The inner block releases the database before the command runs, because the command takes the
    // lock itself for its write.
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TABLE settings"));
  }
  auto answer = set("a", {"x"});
  EXPECT_FALSE(answer.ok);
  // Reading the orders has no way to report an error, so the text about the dropped table can only
  // come from the write.
  EXPECT_NE(answer.json.find("settings"), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace montaro::workspace
