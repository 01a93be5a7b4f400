// Tags documents "tags:<device>:<scope>": each is one PC's own log, which only that PC writes.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

class TagsDocs : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    json ann = sign_in("ann@example.com", "ann-pc");
    ann_ = ann["token"];
    ann_pc_ = std::to_string(ann["device_id"].get<std::int64_t>());
    json bob = sign_in("bob@example.com", "bob-desktop");
    bob_ = bob["token"];
    bob_desktop_ = std::to_string(bob["device_id"].get<std::int64_t>());
    ann_laptop_ = sign_in("ann@example.com", "ann-laptop")["token"];
    json made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann_).json();
    ws_ = "/v1/workspaces/" + std::to_string(made["id"].get<std::int64_t>());
    std::string code =
        call("POST", ws_ + "/invites", json{{"scopes", json::array()}}, ann_).json()["code"];
    ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob_).status, 200u);
  }

  HttpReply put(const std::string& id, const std::string& token, const std::string& body) {
    return call("PUT", ws_ + "/docs/" + id, json{{"body", body}, {"scope", "library"}}, token);
  }
  std::string body_of(const std::string& id) {
    return call("GET", ws_ + "/docs/" + id, std::nullopt, ann_).json()["body"];
  }

  std::string ann_, ann_laptop_, bob_, ws_, ann_pc_, bob_desktop_;
};

TEST_F(TagsDocs, OnlyThePcNamedWritesIt) {
  const std::string ann_tags = "tags:" + ann_pc_ + ":library";
  ASSERT_EQ(put(ann_tags, ann_, "ann's").status, 200u);
  ASSERT_EQ(put("tags:" + ann_pc_ + ":project:p1", ann_, "ann's project").status, 200u);
  // Another member's PC, and another PC of the same member, are refused alike.
  for (const std::string* other : {&bob_, &ann_laptop_}) {
    HttpReply refused = put(ann_tags, *other, "forged");
    EXPECT_EQ(refused.status, 403u) << refused.body;
    EXPECT_EQ(refused.json()["code"], "forbidden");
    EXPECT_EQ(refused.json()["message"], "A PC can write only its own tags.");
  }
  EXPECT_EQ(body_of(ann_tags), "ann's");
  // Ids that name no PC, or name it differently, are no PC's own.
  const std::vector<std::string> odd_ids = {"tags:library", "tags::library",
                                            "tags:0" + bob_desktop_ + ":library", "tags:"};
  for (const std::string& odd : odd_ids) {
    SCOPED_TRACE(odd);
    EXPECT_EQ(put(odd, bob_, "x").status, 403u);
  }
  EXPECT_EQ(put("tags:" + bob_desktop_ + ":library", bob_, "bob's").status, 200u);
  // Other documents are not held to it.
  EXPECT_EQ(put("tag:" + ann_pc_ + ":library", bob_, "x").status, 200u);
}

}  // namespace
}  // namespace montaro::service::test
