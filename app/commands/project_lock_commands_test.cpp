// Taking a project and handing it back through the page's commands: Ann created the workspace,
// Bob takes its project "p1" ("Ep 12").

#include <gtest/gtest.h>

#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

// Runs both commands as two members against the same workspace and checks the exact replies and
// whether the lock document exists. The call helper sends a command from either PC, and locked
// reads the workspace's documents, where a held project shows as lock:p1. The main test passes the
// lock from Bob to nobody, then to Ann and back, so its steps depend on their order.
class ProjectLockCommands : public test::BobsDocumentsTest {
 protected:
  // The text in more is pasted in before the closing brace, so it must begin with a comma, as in
  // ,"takeOver":false.
  test::Answer call(Pc& pc, const std::string& command, const std::string& project,
                    const std::string& more = "") {
    return pc.core.call(command, "{\"workspace\":" + std::to_string(ws.value) +
                                     ",\"project\":" + json::quote(project) + more + "}");
  }
  bool locked() {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    for (const server::Doc& doc : *docs) {
      if (doc.id == "lock:p1") return true;
    }
    return false;
  }
};

TEST_F(ProjectLockCommands, TakeAndGiveBack) {
  // An empty project and "artifacts" are both refused, by both commands, before anyone holds a
  // lock.
  for (const char* place : {"", "artifacts"}) {
    EXPECT_EQ(call(bob, "take_project", place, R"(,"takeOver":false,"version":null)").json,
              R"("Versions belong to a project.")");
    EXPECT_EQ(call(bob, "give_back_project", place).json, R"("Versions belong to a project.")");
  }
  test::Answer taken = call(bob, "take_project", "p1", R"(,"takeOver":false,"version":"v2.drp")");
  ASSERT_TRUE(taken.ok) << taken.json;
  EXPECT_EQ(taken.json, "null");
  EXPECT_TRUE(locked());

  // Being the creator isn't enough to take a held project: with takeOver false Ann is refused like
  // anyone else.
  test::Answer refused = call(ann, "take_project", "p1", R"(,"takeOver":false,"version":null)");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("Bob has Ep 12 now. Ask them to send it back, or (creator) take it over.")");
  EXPECT_EQ(call(ann, "give_back_project", "p1").json, "null");  // the creator may
  EXPECT_FALSE(locked());

  // Leaving version out works the same as sending null.
  ASSERT_TRUE(call(ann, "take_project", "p1", R"(,"takeOver":false)").ok);  // no version listed
  EXPECT_EQ(call(bob, "give_back_project", "p1").json,
            R"("Ann has this project; only they (or the creator) can hand it back.")");
  EXPECT_EQ(call(ann, "give_back_project", "p1").json, "null");
  EXPECT_FALSE(locked());
}

TEST_F(ProjectLockCommands, TheArgumentsAreTheTablesOwn) {
  // Without takeOver the call fails, and the error names the missing key.
  test::Answer missing = call(bob, "take_project", "p1");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("takeOver"), std::string::npos) << missing.json;
  // A number sent as text isn't converted: "1" is refused as a workspace.
  EXPECT_FALSE(bob.core.call("give_back_project", R"({"workspace":"1","project":"p1"})").ok);
  EXPECT_FALSE(locked());
}

}  // namespace
}  // namespace montaro::commands
