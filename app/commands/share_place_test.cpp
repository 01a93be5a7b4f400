// A share goes only into a workspace the person is in and a project that exists there, asked of
// the stand-in service before anything is stored.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Ann adds and moves shares by command, while the checks read her database directly, so a test
// sees what was stored as well as what was answered.
class SharePlace : public test::BobsDocumentsTest {
 protected:
  // The project is pasted in as raw JSON: callers pass null or a name with its quotes, such as
  // "\"p1\"".
  test::Answer add(std::int64_t workspace, const std::string& project) {
    return ann.core.call("add_share", "{\"folder\":" + json::quote(footage.string()) +
                                          ",\"workspace\":" + std::to_string(workspace) +
                                          ",\"project\":" + project + "}");
  }
  test::Answer move(const std::string& id, const std::string& project) {
    return ann.core.call("move_share", "{\"id\":" + id + ",\"project\":" + project + "}");
  }
  // A share without a project reads as the text NULL, so the column can always be taken as text.
  // The id must be a plain number, as add_share answers it.
  std::string stored_project(const std::string& id) {
    auto connection = ann.core.t.state->lock_database();
    auto query = connection->db.query("SELECT IFNULL(project, 'NULL') FROM shares WHERE id = ?1", std::int64_t{std::stoll(id)});
    EXPECT_TRUE(query && *query->step());
    return *query->column_text(0);
  }
  std::int64_t shares() {
    auto connection = ann.core.t.state->lock_database();
    return *connection->db.query_int("SELECT COUNT(*) FROM shares");
  }

  // Declared before footage, whose initialiser uses it. The folder itself is not created here; a
  // test that needs it makes it.
  test::TempDir here;
  const fs::path footage = here / "Footage";
};

TEST_F(SharePlace, AWorkspaceOfOthersOrAProjectThatIsNotThereTakesNoShare) {
  // The folder exists, so no refusal below can come from a missing one.
  fs::create_directories(footage);
  // Bob creates this workspace alone, so it exists on the service but Ann is not in it.
  auto others = server::post_workspace(bob.client(), "Bob alone");
  ASSERT_TRUE(others) << others.error().full_text();
  const std::string gone = "That project no longer exists.";
  struct Case {
    std::int64_t workspace;
    std::string project;
    std::string refusal;
  };
  // A workspace of others and an id that was never given out get the same words, so the answer
  // does not tell them apart.
  const Case cases[] = {
      {others->id.value, "null", "That workspace is not available to you."},
      {ws.value + 1000, "null", "That workspace is not available to you."},
      {ws.value, "\"p404\"", gone},
      // A series is no project.
      {ws.value, "\"series:s1\"", gone},
  };
  for (const Case& c : cases) {
    test::Answer answer = add(c.workspace, c.project);
    EXPECT_FALSE(answer.ok) << c.workspace << " " << c.project;
    EXPECT_EQ(answer.json, json::quote(c.refusal)) << c.workspace << " " << c.project;
  }
  // Counts the rows of every workspace: none of the refused calls left one behind.
  EXPECT_EQ(shares(), 0);

  test::Answer added = add(ws.value, "\"p1\"");
  ASSERT_TRUE(added.ok) << added.json;
  // The answer of add_share is the bare id, which goes into the next call unchanged. The refused
  // move must leave p1 stored.
  test::Answer moved = move(added.json, "\"p404\"");
  EXPECT_FALSE(moved.ok);
  EXPECT_EQ(moved.json, json::quote(gone));
  EXPECT_EQ(stored_project(added.json), "p1");
  // The library and the artifacts are no documents: always there.
  for (const char* project : {"\"artifacts\"", "null", "\"p1\""}) {
    // The share goes from p1 to the artifacts, to no project and back to p1; the stops between are
    // checked by their answers alone.
    test::Answer answer = move(added.json, project);
    EXPECT_TRUE(answer.ok) << project << ": " << answer.json;
  }
  EXPECT_EQ(stored_project(added.json), "p1");
}

}  // namespace
}  // namespace montaro::commands
