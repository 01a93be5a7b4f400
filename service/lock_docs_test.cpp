// Project locks "lock:<project>": held by the person whose PC wrote one, so another person's PC
// can't write over it, and only the holder or the workspace's owner can remove it.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

class LockDocs : public ThreeMembersFixture {
 protected:
  HttpReply put(const std::string& id, const std::string& token, const std::string& body = "b") {
    return call("PUT", ws_ + "/docs/" + id, json{{"body", body}, {"scope", "project:p1"}}, token);
  }
  std::string body_of(const std::string& id) {
    return call("GET", ws_ + "/docs/" + id, std::nullopt, ann_).json()["body"];
  }
};

TEST_F(LockDocs, AnotherPersonsPcCantWriteOverALock) {
  ASSERT_EQ(put("lock:p1", bob_, "bob's").status, 200u);
  // Of two PCs that both found the project free, the second to write loses.
  for (const std::string* other : {&ann_, &cleo_}) {
    HttpReply refused = put("lock:p1", *other, "mine now");
    EXPECT_EQ(refused.status, 409u) << refused.body;
    EXPECT_EQ(refused.json()["code"], "lock_held");
    EXPECT_NE(refused.json()["message"].get<std::string>().find("has this project"),
              std::string::npos);
  }
  EXPECT_EQ(body_of("lock:p1"), "bob's");
  // The holder's PCs, any of them, write on.
  ASSERT_EQ(put("lock:p1", bob_, "returning").status, 200u);
  ASSERT_EQ(put("lock:p1", bob_laptop_, "from the laptop").status, 200u);
  EXPECT_EQ(body_of("lock:p1"), "from the laptop");
  // Only lock documents are held; another project's lock is free.
  EXPECT_EQ(put("lock:p2", ann_).status, 200u);
  ASSERT_EQ(put("series:s1", bob_).status, 200u);
  EXPECT_EQ(put("series:s1", cleo_).status, 200u);
}

TEST_F(LockDocs, OnlyTheHolderOrTheOwnerRemovesALock) {
  ASSERT_EQ(put("lock:p1", cleo_).status, 200u);
  HttpReply refused = remove("lock:p1", bob_);
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_EQ(refused.json()["message"],
            "Only the member holding this project, or the workspace's owner, can hand it back.");
  EXPECT_EQ(call("GET", ws_ + "/docs/lock:p1", std::nullopt, ann_).status, 200u);
  EXPECT_EQ(remove("lock:p1", cleo_).status, 200u);

  ASSERT_EQ(put("lock:p1", cleo_).status, 200u);
  EXPECT_EQ(remove("lock:p1", ann_).status, 200u);  // the owner takes a project over
  ASSERT_EQ(put("lock:p1", bob_).status, 200u);
  EXPECT_EQ(remove("lock:p1", bob_laptop_).status, 200u);
  EXPECT_EQ(remove("lock:p1", bob_).status, 404u);
}

TEST_F(LockDocs, ALockWhosePcIsGoneIsNoLongerAnyonesToWriteOver) {
  ASSERT_EQ(put("lock:p1", bob_).status, 200u);
  ASSERT_EQ(call("POST", "/v1/me/devices/" + std::to_string(bob_desktop_) + "/signout",
                 std::nullopt, bob_laptop_)
                .status,
            200u);
  EXPECT_EQ(put("lock:p1", bob_laptop_).status, 409u);
  EXPECT_EQ(remove("lock:p1", bob_laptop_).status, 403u);
  EXPECT_EQ(remove("lock:p1", ann_).status, 200u);
  EXPECT_EQ(put("lock:p1", bob_laptop_).status, 200u);
}

}  // namespace
}  // namespace montaro::service::test
