#include <gtest/gtest.h>

#include "service/store.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::service {
namespace {

// A database from before documents were kept: its accounts and workspaces stay, documents come.
TEST(DocumentStore, ADatabaseWithoutDocumentTablesGetsThem) {
  montaro::test::TempDir dir;
  const auto file = dir / "service.db";
  WorkspaceId ws;
  UserId ann;
  {
    auto store = Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    ann = store->create_user("ann@example.com").id;
    ws = store->create_workspace(ann, "Film");
    ASSERT_TRUE(
        store->db().exec("DROP TABLE docs; DROP TABLE user_docs; DROP TABLE doc_versions; "
                           "PRAGMA user_version = 3").ok());
  }
  auto store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  ASSERT_TRUE(store->workspace(ann, ws).has_value());
  DocRow first = store->put_doc(ws, "note:1", DeviceId{4}, 100, "e1:1:x", std::nullopt);
  DocRow second = store->put_doc(ws, "note:1", DeviceId{5}, 200, "e1:1:y", "library");
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.device, DeviceId{5});
  EXPECT_EQ(second.updated_at, 200);
  EXPECT_EQ(store->put_user_doc(ann, "resolve-prefs", DeviceId{4}, 300, "u1:z").body, "u1:z");
}

// A database from before versions were kept apart from the documents: each document's next
// version follows the one it holds, also once it is deleted; a new id starts at 1.
TEST(DocumentStore, VersionsKeptBeforeGoOnAfterTheUpdate) {
  montaro::test::TempDir dir;
  const auto file = dir / "service.db";
  WorkspaceId ws;
  {
    auto store = Store::open(file);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    ws = store->create_workspace(store->create_user("ann@example.com").id, "Film");
    for (int i = 0; i < 3; ++i) store->put_doc(ws, "note:1", DeviceId{4}, 100, "x", std::nullopt);
    ASSERT_TRUE(store->db().exec("DROP TABLE doc_versions; PRAGMA user_version = 4").ok());
  }
  auto store = Store::open(file);
  ASSERT_TRUE(store.ok()) << store.error().full_text();
  EXPECT_EQ(store->put_doc(ws, "note:1", DeviceId{4}, 200, "y", "library").version, 4);
  ASSERT_TRUE(store->delete_doc(ws, "note:1"));
  EXPECT_EQ(store->put_doc(ws, "note:1", DeviceId{5}, 300, "z", "library").version, 5);
  EXPECT_EQ(store->put_doc(ws, "note:2", DeviceId{5}, 300, "z", std::nullopt).version, 1);
  // A row put straight into the table, as a test plants one, is written over with a newer one.
  for (const char* id : {"note:2", "note:3"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(store->db()
                    .run("INSERT OR REPLACE INTO docs (workspace_id, id, device_id, version, "
                         "updated_at, body) VALUES (?1, ?2, 9, 7, 0, 'planted')",
                         ws.value, std::string(id))
                    .ok());
    EXPECT_EQ(store->put_doc(ws, id, DeviceId{5}, 400, "z", std::nullopt).version, 8);
  }
}

}  // namespace
}  // namespace montaro::service
