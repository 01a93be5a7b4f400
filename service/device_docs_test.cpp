// Documents named for a PC ("share:<d>:…", "holdings:<d>:…", "activity:<d>…", "offload-ask:<d>:…",
// "offload-ok:<d>:…"): only that PC or the workspace's owner writes or deletes one, but for an
// answer, which the asking PC deletes too.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

class DeviceDocs : public ThreeMembersFixture {
 protected:
  HttpReply put(const std::string& id, const std::string& token, const std::string& body) {
    return call("PUT", ws_ + "/docs/" + id, json{{"body", body}, {"scope", "library"}}, token);
  }
  json stored(const std::string& id) {
    return call("GET", ws_ + "/docs/" + id, std::nullopt, ann_).json();
  }

  // Bob's desktop's documents, one of each kind.
  std::vector<std::string> bobs_docs() const {
    const std::string d = std::to_string(bob_desktop_);
    return {"share:" + d + ":1",          "holdings:" + d + ":library", "activity:" + d,
            "activity:" + d + ":library", "offload-ask:" + d + ":9a",   "offload-ok:" + d + ":9a"};
  }
};

TEST_F(DeviceDocs, OnlyTheNamedPcOrTheOwnerWritesThem) {
  for (const std::string& id : bobs_docs()) {
    ASSERT_EQ(put(id, bob_, "bob's").status, 200u) << id;
    // Another member and the same person's other PC alike.
    for (const std::string* other : {&cleo_, &bob_laptop_}) {
      HttpReply refused = put(id, *other, "forged");
      EXPECT_EQ(refused.status, 403u) << id << ": " << refused.body;
      EXPECT_EQ(refused.json()["code"], "forbidden") << id;
    }
    const json kept = stored(id);
    EXPECT_EQ(kept["body"], "bob's") << id;
    EXPECT_EQ(kept["device_id"].get<std::int64_t>(), bob_desktop_) << id;
    // The owner carries a project's documents to another workspace.
    EXPECT_EQ(put(id, ann_, "carried").status, 200u) << id;
  }
  // Nor can a member start one in that PC's name, or in the name of no PC.
  const std::string d = std::to_string(bob_desktop_);
  for (const std::string& id : {"share:" + d + ":2", "holdings:" + d + "0:library",
                                std::string("share:x:1"), std::string("offload-ok::1")}) {
    EXPECT_EQ(put(id, cleo_, "forged").status, 403u) << id;
  }
  // Documents that name no PC pass as before.
  EXPECT_EQ(put("project:p1", cleo_, "p").status, 200u);
  EXPECT_EQ(put("sharepoint", cleo_, "p").status, 200u);
}

TEST_F(DeviceDocs, OnlyTheNamedPcOrTheOwnerDeletesThem) {
  for (const std::string& id : bobs_docs()) {
    ASSERT_EQ(put(id, bob_, "bob's").status, 200u) << id;
    // An answer goes with the check that asked for it, whichever PC asked.
    if (id.starts_with("offload-ok:")) {
      EXPECT_EQ(remove(id, cleo_).status, 200u) << id;
      continue;
    }
    for (const std::string* other : {&cleo_, &bob_laptop_}) {
      HttpReply refused = remove(id, *other);
      EXPECT_EQ(refused.status, 403u) << id << ": " << refused.body;
      EXPECT_EQ(refused.json()["message"],
                "Only the PC this document belongs to, or the workspace's owner, can change it.");
    }
    EXPECT_EQ(stored(id)["body"], "bob's") << id;
    EXPECT_EQ(remove(id, bob_).status, 200u) << id;

    ASSERT_EQ(put(id, bob_, "bob's").status, 200u) << id;
    EXPECT_EQ(remove(id, ann_).status, 200u) << id;  // the owner clears a departed PC's documents
    EXPECT_EQ(remove(id, bob_).status, 404u) << id;
  }
}

// For tests of the program's own defences, a service can play one without the rule.
TEST_F(DeviceDocs, WithoutTheRuleAnyMemberChangesThem) {
  device_doc_rule_ = false;
  restart();
  for (const std::string& id : bobs_docs()) {
    ASSERT_EQ(put(id, bob_, "bob's").status, 200u) << id;
    EXPECT_EQ(put(id, cleo_, "forged").status, 200u) << id;
    EXPECT_EQ(stored(id)["body"], "forged") << id;
    EXPECT_EQ(remove(id, bob_laptop_).status, 200u) << id;
  }
}

}  // namespace
}  // namespace montaro::service::test
