/*
 * Pins the JSON text of ProjectFolderView, key order included, once for an untouched view and once
 * for a filled one.
 */
#include "app/project_folders/folder_view.hpp"

#include <gtest/gtest.h>

namespace montaro::project_folders {
namespace {

TEST(ProjectFolderViewJson, KeysInThePagesOrderWithNullsForWhatIsNotKnown) {
  // Missing optionals must appear as null, not be left out, and the two flags that start as true
  // must show it.
  EXPECT_EQ(json::to_json(ProjectFolderView{}),
            R"({"path":null,"defaultPath":null,"isDefault":true,"exists":false,"decided":false,)"
            R"("canUpload":false,"shareAdded":true,"held":0,"docId":null,"addedFiles":0,)"
            R"("waiting":0,"error":null})");
  // Every field differs from its default and the three counts differ from each other, so a field
  // left out or a count under the wrong key changes the text.
  ProjectFolderView v{.path = "/dl/Team/Film",
                      .default_path = "/dl/Team/Film 2",
                      .is_default = false,
                      .exists = true,
                      .decided = true,
                      .can_upload = true,
                      .share_added = false,
                      .held = 3,
                      .doc_id = "share:7:42",
                      .added_files = 5,
                      .waiting = 1,
                      .error = "no engine"};
  EXPECT_EQ(json::to_json(v),
            R"({"path":"/dl/Team/Film","defaultPath":"/dl/Team/Film 2","isDefault":false,)"
            R"("exists":true,"decided":true,"canUpload":true,"shareAdded":false,"held":3,)"
            R"("docId":"share:7:42","addedFiles":5,"waiting":1,"error":"no engine"})");
}

}  // namespace
}  // namespace montaro::project_folders
