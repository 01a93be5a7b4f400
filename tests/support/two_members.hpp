#pragma once
// Two members of one workspace on the stand-in service, each on a PC of their own: Ann makes
// "Film" and invites Bob, who joins with the code.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/places/places.hpp"
#include "app/server/calls.hpp"

namespace montaro::test {

class TwoMembersTest : public keys::test_pcs::StandInTest {
 protected:
  using Pc = keys::test_pcs::Pc;

  explicit TwoMembersTest(std::vector<std::string> service_args = {})
      : StandInTest(std::move(service_args)) {}

  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    signed_in(ann);
    bob.sign_in(service, "bob@example.com");
    signed_in(bob);
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
  }
  // What a PC does once signed in, before the workspace is made.
  virtual void signed_in(Pc&) {}

  Pc ann{service}, bob{service};
  server::WorkspaceId ws;
};

// The same, with Bob's PC putting workspace documents: the project "p1" named "Ep 12" exists, and
// `bob_share` begins the ids of his shared folders' announcements.
class BobsDocumentsTest : public TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    bob_share = "share:" + *bob.core.setting("server_device_id") + ":";
    put("project:p1", "project:p1",
        R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
  }
  void put(const std::string& id, const std::string& scope, const std::string& body) {
    auto put = documents::put_workspace_doc(bob.client(), ws, id, scope, body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // Ann's download of Bob's shared folder `doc` lies in `folder`.
  void ann_downloaded(const std::string& doc, const std::filesystem::path& folder) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(
        places::upsert_folder_place(connection->db, ws.value, doc, folder.string(), "download"));
  }

  std::string bob_share;
};

}  // namespace montaro::test
