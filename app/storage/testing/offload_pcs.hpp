#pragma once
// For the offload tests: Ann shares folders of the workspace "Film", Bob downloaded them, both on
// the stand-in service. Bob's copies are files in his download places; Ann's answers are written
// the way her PC writes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/places/places.hpp"
#include "app/shares/announcement.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::storage::testing {

namespace fs = std::filesystem;

// One file of a shared folder: its catalog entry, made from the content.
inline shares::CatalogItem catalog_item(const std::string& path, const std::string& content) {
  return {path, content.size(), std::string(64, 'b'), 0, engine::blobs::sha256_hex(content)};
}

class OffloadPcsTest : public test::TwoMembersTest {
 protected:
  explicit OffloadPcsTest(std::vector<std::string> service_args = {})
      : TwoMembersTest(std::move(service_args)) {}

  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    ann_device = *ann.core.setting("server_device_id");
    bob_device = *bob.core.setting("server_device_id");
  }

  std::string ann_doc(int share) const {
    return "share:" + ann_device + ":" + std::to_string(share);
  }
  std::string bob_doc(int share) const {
    return "share:" + bob_device + ":" + std::to_string(share);
  }

  // `pc` announces a shared folder with these files under `doc_id`.
  void announce(Pc& pc, const std::string& doc_id, const std::vector<shares::CatalogItem>& catalog,
                std::optional<std::string> project = std::nullopt) {
    shares::ShareAnnouncement a;
    a.folder_name = "Footage";
    a.ticket = "ticket";
    a.files = catalog.size();
    a.catalog = catalog;
    a.project = std::move(project);
    const std::string scope = project ? "project:" + *project : "library";
    auto put = documents::put_workspace_doc(pc.client(), ws, doc_id, scope, json::to_json(a));
    ASSERT_TRUE(put) << put.error().full_text();
  }
  void unannounce(Pc& pc, const std::string& doc_id) {
    ASSERT_TRUE(documents::delete_workspace_doc(pc.client(), ws, doc_id));
  }
  // Bob downloaded `doc_id` into `dest` (the files are written separately).
  fs::path place(const std::string& doc_id, const std::string& name,
                 std::optional<std::int64_t> workspace = std::nullopt) {
    const fs::path dest = bob_root / name;
    fs::create_directories(dest);
    auto connection = bob.core.t.state->lock_database();
    EXPECT_TRUE(places::upsert_folder_place(connection->db, workspace.value_or(ws.value), doc_id,
                                            dest.string(), "download"));
    return dest;
  }
  void received(const std::string& doc_id, const std::string& path, const std::string& content,
                std::optional<std::int64_t> workspace = std::nullopt) {
    auto connection = bob.core.t.state->lock_database();
    auto done = connection->db.run(
        "INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (?1, ?2, ?3, ?4)",
        workspace.value_or(ws.value), doc_id, path, engine::blobs::sha256_hex(content));
    ASSERT_TRUE(done) << done.error().full_text();
  }
  std::string bob_rows(const std::string& sql) { return bob.core.t.text(sql); }

  // The ids of the workspace's documents that begin with `prefix`.
  std::vector<std::string> doc_ids(const std::string& prefix) {
    std::vector<std::string> ids;
    auto docs = documents::fresh_workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    if (!docs) return ids;
    for (const server::Doc& d : *docs) {
      if (d.id.starts_with(prefix)) ids.push_back(d.id);
    }
    return ids;
  }
  // The nonce of the one ask on the service.
  std::string asked_nonce() {
    const std::vector<std::string> asks = doc_ids(std::string(k_ask_prefix));
    EXPECT_EQ(asks.size(), 1u);
    if (asks.size() != 1) return {};
    return parse_ask_doc_id(asks[0])->nonce;
  }
  // `pc` writes an answer under `device`'s id.
  void answer(Pc& pc, const std::string& device, const std::string& nonce, const std::string& name,
              std::vector<AskedFile> confirmed) {
    const std::string id = std::string(k_answer_prefix) + device + ":" + nonce;
    auto put = documents::put_workspace_doc(pc.client(), ws, id, "library",
                                            write_answer(Answer{nonce, 1, name, confirmed}));
    ASSERT_TRUE(put) << put.error().full_text();
  }

  test::TempDir bob_dir;
  const fs::path bob_root = fs::canonical(bob_dir.path());
  std::string ann_device, bob_device;
};

}  // namespace montaro::storage::testing
