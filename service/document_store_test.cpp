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

}  // namespace
}  // namespace montaro::service
