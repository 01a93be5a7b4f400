// Workspace and per-user documents against the running service, as raw HTTP.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

// Drives the running service over raw HTTP as two signed-in users and checks the statuses, the
// JSON replies and what later reads give back. The fixture signs both in and makes one workspace
// with Ann's token; its path in ws_ is the prefix the tests build their document requests on. Bob
// stays outside that workspace until a test calls join_bob(), so the same request can be tried as
// an outsider and as a member. Per-user documents hang on the session alone and need no workspace.
class Documents : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    json ann_session = sign_in("ann@example.com");
    ann_ = ann_session["token"];
    ann_device_ = ann_session["device_id"];
    ann_user_ = ann_session["user"]["id"];
    // Bob's session is another PC than Ann's: the version test relies on their device ids being
    // different.
    bob_ = sign_in("bob@example.com", "ep-two")["token"];
    json made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann_).json();
    ws_ = "/v1/workspaces/" + std::to_string(made["id"].get<std::int64_t>());
  }

  // Takes both sides: Ann's session makes the invite and Bob's accepts its code. A failed ASSERT
  // leaves only this helper, so the calling test would go on with Bob still outside.
  void join_bob() {
    std::string code = call("POST", ws_ + "/invites", json{{"scopes", json::array()}}, ann_).json()["code"];
    ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob_).status, 200u);
  }

  std::string ann_, bob_, ws_;
  std::int64_t ann_device_ = 0;
  std::int64_t ann_user_ = 0;
};

TEST_F(Documents, OnlyMembersReachAWorkspacesDocuments) {
  // Stored first, so that a refused read or delete is about the workspace and not about a missing
  // document.
  ASSERT_EQ(call("PUT", ws_ + "/docs/note:1", json{{"body", "e1:1:x"}, {"scope", ""}}, ann_).status,
            200u);
  struct Case {
    const char* method;
    std::string target;
    std::optional<json> body;
  };
  const std::vector<Case> cases = {
      {"GET", ws_ + "/docs", std::nullopt},
      {"GET", ws_ + "/docs/note:1", std::nullopt},
      {"PUT", ws_ + "/docs/note:1", json{{"body", "mine now"}, {"scope", ""}}},
      {"DELETE", ws_ + "/docs/note:1", std::nullopt},
      {"GET", ws_ + "/transcripts", std::nullopt},
      {"GET", ws_ + "/reviews", std::nullopt},
  };
  // A bad token is answered 401 before membership matters. A valid session of an outsider gets 404
  // with the message for a missing workspace, which doesn't confirm to him that it exists.
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.target, c.body, std::string("nonsense")).status, 401u) << c.target;
    HttpReply refused = call(c.method, c.target, c.body, bob_);
    EXPECT_EQ(refused.status, 404u) << c.method << " " << c.target;
    EXPECT_EQ(refused.json()["message"], "There is no such workspace.") << c.target;
  }
  // Nothing Bob sent reached the document.
  EXPECT_EQ(call("GET", ws_ + "/docs/note:1", std::nullopt, ann_).json()["body"], "e1:1:x");

  // The read that was refused above now succeeds, so membership was all that stood in the way.
  join_bob();
  EXPECT_EQ(call("GET", ws_ + "/docs/note:1", std::nullopt, bob_).json()["body"], "e1:1:x");
}

TEST_F(Documents, EveryWriteIsANewVersionByTheWritingPc) {
  // A device id in the body is no part of the record: the writer is the session's PC.
  json body{{"body", "e1:1:first"}, {"scope", "library"}, {"device_id", 999}};
  HttpReply first = call("PUT", ws_ + "/docs/series:a", body, ann_);
  ASSERT_EQ(first.status, 200u) << first.body;
  // The whole object is compared, so a stored 999 or a field too many would fail here.
  EXPECT_EQ(first.json(), (json{{"id", "series:a"},
                                {"device_id", ann_device_},
                                {"version", 1},
                                {"updated_at", now_.load()},
                                {"body", "e1:1:first"},
                                {"scope", "library"}}));
  join_bob();
  // Moves the service's clock on, so the second write's time can't be mistaken for the first's.
  now_ += 5;
  HttpReply second =
      call("PUT", ws_ + "/docs/series:a", json{{"body", "e1:1:second"}, {"scope", nullptr}}, bob_);
  ASSERT_EQ(second.status, 200u) << second.body;
  json stored = second.json();
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(stored["updated_at"], now_.load());
  EXPECT_NE(stored["device_id"], ann_device_);
  EXPECT_TRUE(stored["scope"].is_null());
  EXPECT_EQ(call("GET", ws_ + "/docs/series:a", std::nullopt, ann_).json(), stored);

  ASSERT_EQ(call("PUT", ws_ + "/docs/note:b", json{{"body", "x"}, {"scope", ""}}, ann_).status,
            200u);
  json list = call("GET", ws_ + "/docs", std::nullopt, ann_).json();
  ASSERT_EQ(list.size(), 2u);
  // note:b was written last but is listed first: the list doesn't follow the order of writing.
  EXPECT_EQ(list[0]["id"], "note:b");
  EXPECT_EQ(list[1], stored);

  EXPECT_EQ(call("DELETE", ws_ + "/docs/series:a", std::nullopt, bob_).status, 200u);
  // Deleting again is an error like reading, not a silent success.
  for (const char* method : {"GET", "DELETE"}) {
    HttpReply gone = call(method, ws_ + "/docs/series:a", std::nullopt, ann_);
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.json()["code"], "no_doc");
  }
  // Written again after the deletion, it takes up after the versions it had: a copy kept from
  // before can't be taken for the new one.
  EXPECT_EQ(call("PUT", ws_ + "/docs/series:a", json{{"body", "x"}, {"scope", ""}}, ann_)
                .json()["version"],
            3);
}

TEST_F(Documents, RefusesBodiesThatAreNotADocument) {
  // Sent as raw text because a json object can't hold the same key twice. The four are a missing
  // body, one that isn't text, a doubled one, and an array in place of the object.
  for (const std::string& body : {std::string(R"({"scope":""})"), std::string(R"({"body":5})"),
                                  std::string(R"({"body":"a","body":"b"})"), std::string("[]")}) {
    HttpReply refused = http_call(service_->port(), {"PUT", ws_ + "/docs/note:1", body, ann_});
    EXPECT_EQ(refused.status, 400u) << body;
  }
  for (const char* id : {"/docs/.", "/docs/..", "/docs/"}) {
    EXPECT_EQ(call("PUT", ws_ + id, json{{"body", "x"}}, ann_).status, 400u) << id;
  }
  // An empty list shows that none of the refused writes left a document behind.
  EXPECT_EQ(call("GET", ws_ + "/docs", std::nullopt, ann_).json(), json::array());
}

TEST_F(Documents, HeavyListsGiveHeadsOfTheirKindOnly) {
  const std::string review =
      "review:k" + std::string(64, 'b') + ":" + std::to_string(ann_user_);
  // "review" and "reviewx:3" are near misses: they begin like the review id but lack its "review:"
  // prefix, so neither may show up in the review list.
  for (const std::string& id : {std::string("transcript:k1"), review, std::string("review"),
                                std::string("reviewx:3"), std::string("note:4")}) {
    ASSERT_EQ(call("PUT", ws_ + "/docs/" + id, json{{"body", "e1:1:x"}, {"scope", "library"}}, ann_)
                  .status,
              200u);
  }
  // The comparison is exact, so a head that carried the body or the time of writing would fail.
  json head{{"id", review}, {"device_id", ann_device_}, {"scope", "library"}, {"version", 1}};
  EXPECT_EQ(call("GET", ws_ + "/reviews", std::nullopt, ann_).json(), json::array({head}));
  // Only the id has to change: both documents were written once, by the same PC and with the same
  // scope.
  head["id"] = "transcript:k1";
  EXPECT_EQ(call("GET", ws_ + "/transcripts", std::nullopt, ann_).json(), json::array({head}));
}

TEST_F(Documents, PerUserDocumentsAreTheirUsersAlone) {
  HttpReply missing = call("GET", "/v1/me/docs/resolve-prefs", std::nullopt, ann_);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.json()["message"], "Nothing saved yet.");

  HttpReply saved = call("PUT", "/v1/me/docs/resolve-prefs", json{{"body", "u1:abc"}}, ann_);
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(saved.json(), (json{{"name", "resolve-prefs"},
                                {"body", "u1:abc"},
                                {"device_id", ann_device_},
                                {"updated_at", now_.load()}}));
  // Ann's other PC reads it; Bob has none of his own and can't see hers.
  std::string ann_laptop = sign_in("ann@example.com", "ep-laptop")["token"];
  EXPECT_EQ(call("GET", "/v1/me/docs/resolve-prefs", std::nullopt, ann_laptop).json(),
            saved.json());
  EXPECT_EQ(call("GET", "/v1/me/docs/resolve-prefs", std::nullopt, bob_).json()["message"],
            "Nothing saved yet.");
  // Bob saves under the very name Ann used; her text staying as it was shows that the name is
  // looked up per user.
  ASSERT_EQ(call("PUT", "/v1/me/docs/resolve-prefs", json{{"body", "bob's"}}, bob_).status, 200u);
  EXPECT_EQ(call("GET", "/v1/me/docs/resolve-prefs", std::nullopt, ann_).json()["body"], "u1:abc");
  EXPECT_EQ(call("GET", "/v1/me/docs/resolve-prefs", std::nullopt, std::string("x")).status, 401u);
}

}  // namespace
}  // namespace montaro::service::test
