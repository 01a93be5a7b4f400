#pragma once
// Bob, an editor of Ann's workspace "Film" on the stand-in service, with the project "p1" named
// "Ep 12", a Resolve library and a downloads folder on his PC; his library copy of the project
// once a test makes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/shares/share_db.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::checkout::testing {

// The state's activity entries about projects, oldest first.
inline std::vector<std::string> project_entries(core::AppState& state) {
  auto connection = state.lock_database();
  auto rows = core::recent_activity(*connection, std::nullopt, 100);
  std::vector<std::string> out;
  if (rows) {
    for (const core::Activity& row : *rows) {
      if (row.kind == "project") out.insert(out.begin(), row.text);
    }
  }
  return out;
}

class BobsLibraryTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    auto put = documents::put_workspace_doc(
        ann.client(), ws, "project:p1", "project:p1",
        R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
    bob.core.t.set(resolve::k_library_setting, library.string());
    bob.core.t.set("downloads_root", (files.path() / "downloads").string());
    std::filesystem::create_directories(resolve::library_projects_folder(library));
  }

  core::AppState& state() { return *bob.core.t.state; }
  // Bob's copy of Ep 12 in his library, a fixture database.
  void make_copy() {
    std::filesystem::create_directories(copy);
    resolve::testing::ProjectFixture project;
    project.name = "Ep 12";
    ASSERT_TRUE(resolve::testing::write_project_db(copy / "Project.db", project));
  }
  // An edit of the copy, as Resolve saves one.
  void change_copy() {
    ASSERT_TRUE(resolve::testing::change_project_db(
        copy / "Project.db", "UPDATE SM_Project SET ProjectVersion = ProjectVersion + 1"));
  }
  // The newest version: a pack in Bob's shared folder of the project, announced by his PC.
  std::string share_pack(const Manifest& manifest = {}) {
    const std::filesystem::path folder = files.path() / "Project versions (Bob)";
    std::filesystem::create_directories(folder);
    resolve::testing::ProjectFixture project;
    project.name = "Ep 12 at Ann's";
    project.version = 40;
    std::filesystem::create_directories(files.path() / "db");
    EXPECT_TRUE(resolve::testing::write_project_db(files.path() / "db" / "Project.db", project));
    const std::filesystem::path pack = folder / "Ep 12 v3 (Ann).montaro-resolve";
    EXPECT_TRUE(write_version_pack(manifest, files.path() / "db" / "Project.db", pack));
    const std::string digest = engine::blobs::sha256_file_hex(pack).value();
    std::int64_t share = 0;
    {
      auto connection = state().lock_database();
      share = shares::insert_share(connection->db, folder.string(), ws.value, "p1").value();
    }
    const server::Doc doc =
        share_doc(std::stoll(*bob.core.setting("server_device_id")), share, "p1",
                           {{pack.filename().string(), std::filesystem::file_size(pack), digest, 5000}});
    auto put = documents::put_workspace_doc(bob.client(), ws, doc.id, "project:p1", doc.body);
    EXPECT_TRUE(put) << put.error().full_text();
    return digest;
  }

  Local local() { return read_local_state(state(), ws.value, "p1"); }
  std::optional<std::string> returning() {
    return bob.core.setting("returning:" + std::to_string(ws.value) + ":p1");
  }
  std::optional<Lock> lock() {
    auto view = project_workspace_view(state(), ws.value);
    EXPECT_TRUE(view) << view.error().full_text();
    return view ? find_lock(*view, "p1") : std::nullopt;
  }
  // Bob's activity entries about projects, oldest first.
  std::vector<std::string> entries() { return project_entries(state()); }

  test::TempDir files;
  const std::filesystem::path library = files.path() / "library";
  const std::filesystem::path copy = resolve::library_projects_folder(library) / "Film" / "Ep 12";
};

}  // namespace montaro::checkout::testing
