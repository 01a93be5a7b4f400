/*
 * Runs one publishing pass on Ann's PC and checks through Bob's client what the service then
 * holds. Ann's rows go straight into her database, so no logging hook starts a run of its own.
 * Each test first puts a document of the older form, whose fate tells a completed run from one
 * that did nothing.
 */
#include "app/workspace/activity_publish.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/testing/structure_fixture.hpp"

namespace montaro::workspace {
namespace {

class PublishActivity : public testing::StructureTest {
 protected:
  void add_row(std::int64_t at, const char* project) {
    // The connection is released when the helper returns, before the run needs the database
    // itself.
    auto connection = (*ann.core.t.state).lock_database();
    std::optional<std::string> place;
    if (project) place = project;
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (?1, 'structure', ?2, "
        "?3, ?4)",
        at, "row " + std::to_string(at), ws.value, place));
  }
  // Id and body of every activity document Bob can read.
  std::map<std::string, std::string> activity_docs() {
    std::map<std::string, std::string> out;
    auto docs = documents::workspace_docs(bob.client(), ws);
    // A failed read is reported here and gives an empty map, so the comparison in the test fails
    // as well.
    EXPECT_TRUE(docs) << docs.error().full_text();
    if (!docs) return out;
    for (const auto& doc : *docs) {
      if (doc.id.starts_with("activity:")) out[doc.id] = doc.body;
    }
    return out;
  }
};

TEST_F(PublishActivity, OneDocumentPerPlaceNewestFirstAndTheOlderFormGone) {
  const std::string device = *ann.core.setting("server_device_id");
  put(ann, legacy_activity_doc_id(device), "library", "[]");
  add_row(10, "p1");
  add_row(11, "series:s1");
  // A row without a project belongs to the library document.
  add_row(12, nullptr);
  add_row(13, "p1");
  publish_activity((*ann.core.t.state), ws.value);

  const std::string w = std::to_string(ws.value);
  // `project` is JSON text, so callers pass it with its quotes or as a bare null. No device key is
  // expected, since the entries are this PC's own.
  const auto entry = [&](int at, const std::string& project) {
    return R"({"at":)" + std::to_string(at) + R"(,"kind":"structure","text":"row )" +
           std::to_string(at) + R"(","workspace":)" + w + R"(,"project":)" + project + "}";
  };
  // The two p1 rows share one document with 13 ahead of 10. Comparing the whole map also shows
  // that the older document is gone.
  const std::map<std::string, std::string> want = {
      {activity_doc_id(device, "project:p1"),
       "[" + entry(13, "\"p1\"") + "," + entry(10, "\"p1\"") + "]"},
      {activity_doc_id(device, "series:s1"), "[" + entry(11, "\"series:s1\"") + "]"},
      {activity_doc_id(device, "library"), "[" + entry(12, "null") + "]"},
  };
  EXPECT_EQ(activity_docs(), want);
}

TEST_F(PublishActivity, SignedOutWritesAndDeletesNothing) {
  const std::string device = *ann.core.setting("server_device_id");
  put(ann, legacy_activity_doc_id(device), "library", "[]");
  add_row(10, "p1");
  {
    auto connection = (*ann.core.t.state).lock_database();
    // Only the token goes and the device id stays, so it is the token check that ends the run.
    ASSERT_TRUE(connection->db.run("DELETE FROM settings WHERE key = 'session_token'"));
  }
  publish_activity((*ann.core.t.state), ws.value);
  EXPECT_EQ(activity_docs(),
            (std::map<std::string, std::string>{{legacy_activity_doc_id(device), "[]"}}));
}

}  // namespace
}  // namespace montaro::workspace
