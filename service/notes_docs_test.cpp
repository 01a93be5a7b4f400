// Notes, cards and review notes logs: the Notes permission where they are kept, a review notes
// log written by its own user only, versions never given twice, and a service without the review
// listing.

#include <functional>

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

constexpr int k_view = 1;
constexpr int k_notes = 8;

// Ann creates the workspace. Bob joins granted the library and holds no role: he sees it but may
// not keep notes. Cat joins the same way and is given a role with the Notes permission.
class NotesDocs : public ServiceFixture {
 protected:
  struct Person {
    std::string token;
    std::int64_t id = 0;
    std::int64_t device = 0;
  };

  Person person(const std::string& email, const std::string& endpoint) {
    json session = sign_in(email, endpoint);
    return {session["token"], session["user"]["id"], session["device_id"]};
  }

  void SetUp() override {
    ServiceFixture::SetUp();
    ann_ = person("ann@example.com", "ann-pc");
    bob_ = person("bob@example.com", "bob-pc");
    cat_ = person("cat@example.com", "cat-pc");
    json made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann_.token).json();
    ws_ = "/v1/workspaces/" + std::to_string(made["id"].get<std::int64_t>());
    for (const Person* member : {&bob_, &cat_}) {
      std::string code = call("POST", ws_ + "/invites",
                              json{{"scopes", json::array({"library", "project:p1"})}}, ann_.token)
                             .json()["code"];
      ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, member->token).status,
                200u);
    }
    HttpReply role = call("POST", ws_ + "/roles",
                          json{{"name", "Editor"}, {"perms", k_view | k_notes}}, ann_.token);
    ASSERT_EQ(role.status, 200u) << role.body;
    editor_role_ = role.json()["id"];
    ASSERT_EQ(call("PUT", ws_ + "/members/" + std::to_string(cat_.id) + "/role",
                   json{{"role_id", editor_role_}}, ann_.token)
                  .status,
              200u);
  }

  static std::string review_id(std::int64_t user, char blind = 'a') {
    return "review:k" + std::string(64, blind) + ":" + std::to_string(user);
  }
  HttpReply put(const std::string& id, const Person& who, const std::string& body,
                const json& scope = "library") {
    return call("PUT", ws_ + "/docs/" + id, json{{"body", body}, {"scope", scope}}, who.token);
  }
  HttpReply remove(const std::string& id, const Person& who) {
    return call("DELETE", ws_ + "/docs/" + id, std::nullopt, who.token);
  }
  // The workspace's documents as Ann lists them, bodies and versions included.
  json stored() { return call("GET", ws_ + "/docs", std::nullopt, ann_.token).json(); }

  static void expect_refused(const HttpReply& reply, unsigned status, const std::string& message) {
    EXPECT_EQ(reply.status, status) << reply.body;
    if (reply.status != status) return;
    EXPECT_EQ(reply.json()["message"], message);
  }

  Person ann_, bob_, cat_;
  std::string ws_;
  std::int64_t editor_role_ = 0;
};

const std::string k_no_notes = "You don't have the Notes permission here.";
const std::string k_not_theirs = "Only their writer can change a person's review notes.";

TEST_F(NotesDocs, NotesCardsAndReviewNotesNeedTheNotesPermission) {
  struct Kind {
    const char* name;
    std::function<std::string(const Person&)> id;  // the document the person writes
  };
  const std::vector<Kind> kinds = {
      {"note", [](const Person&) { return std::string("note:n1"); }},
      {"card", [](const Person&) { return std::string("task:t1"); }},
      {"review notes", [](const Person& writer) { return review_id(writer.id); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The creator holds every permission; Cat's role gives her the Notes bit.
    ASSERT_EQ(put(kind.id(ann_), ann_, "ann's").status, 200u);
    ASSERT_EQ(put(kind.id(cat_), cat_, "cat's").status, 200u);
    const json before = stored();
    const std::size_t puts_before = service_->request_log().requests().size();

    // Bob's write and delete reach the service, and are refused without touching the store.
    expect_refused(put(kind.id(bob_), bob_, "bob's"), 403, k_no_notes);
    expect_refused(remove(kind.id(ann_), bob_), 403,
                   kind.id(ann_).starts_with("review:") ? k_not_theirs : k_no_notes);
    EXPECT_EQ(service_->request_log().requests().size(), puts_before + 2);
    EXPECT_EQ(stored(), before);

    ASSERT_EQ(remove(kind.id(cat_), cat_).status, 200u);
    if (kind.id(ann_) != kind.id(cat_)) {
      ASSERT_EQ(remove(kind.id(ann_), ann_).status, 200u);
    }
  }
  EXPECT_EQ(stored(), json::array());

  // Documents of other kinds are not held to it.
  const std::string bobs_share = "share:" + std::to_string(bob_.device) + ":a";
  EXPECT_EQ(put(bobs_share, bob_, "bob's share").status, 200u);
  EXPECT_EQ(put("notes:1", bob_, "x").status, 200u);
  EXPECT_EQ(remove(bobs_share, bob_).status, 200u);
  // A document Bob can't change is still his to read.
  ASSERT_EQ(put("note:n2", ann_, "ann's").status, 200u);
  EXPECT_EQ(call("GET", ws_ + "/docs/note:n2", std::nullopt, bob_.token).json()["body"], "ann's");
}

TEST_F(NotesDocs, ThePermissionIsTheOneAtTheDocumentsScope) {
  // Cat's role loses the Notes bit in project p1, and Bob is given it in the library only.
  ASSERT_EQ(call("PUT", ws_ + "/overrides",
                 json{{"scope", "project:p1"},
                      {"role_id", editor_role_},
                      {"user_id", nullptr},
                      {"allow", 0},
                      {"deny", k_notes}},
                 ann_.token)
                .status,
            200u);
  ASSERT_EQ(call("PUT", ws_ + "/overrides",
                 json{{"scope", "library"},
                      {"role_id", nullptr},
                      {"user_id", bob_.id},
                      {"allow", k_notes},
                      {"deny", 0}},
                 ann_.token)
                .status,
            200u);
  struct Case {
    const char* name;
    const Person* who;
    json scope;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Cat in the library", &cat_, "library", true},
      {"Cat in p1", &cat_, "project:p1", false},
      {"Bob in the library", &bob_, "library", true},
      {"Bob in p1", &bob_, "project:p1", false},
      // No scope counts as the whole workspace's: Cat's role holds there, Bob has no grant there.
      {"Cat without a scope", &cat_, nullptr, true},
      {"Bob without a scope", &bob_, nullptr, false},
      {"Ann without a scope", &ann_, nullptr, true},
      {"Bob at a place not granted", &bob_, "project:p2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = put("note:scoped", *c.who, c.name, c.scope);
    if (c.allowed) {
      EXPECT_EQ(reply.status, 200u) << reply.body;
    } else {
      expect_refused(reply, 403, k_no_notes);
    }
  }

  // A delete goes by the scope the document is stored under: Ann's note in p1 stays, whatever the
  // request says.
  ASSERT_EQ(put("note:p1", ann_, "in p1", "project:p1").status, 200u);
  ASSERT_EQ(put("note:lib", ann_, "in the library").status, 200u);
  const json before = stored();
  for (const Person* who : {&cat_, &bob_}) {
    expect_refused(call("DELETE", ws_ + "/docs/note:p1", json{{"scope", "library"}}, who->token),
                   403, k_no_notes);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(remove("note:lib", bob_).status, 200u);
  EXPECT_EQ(remove("note:p1", ann_).status, 200u);
  // Deleting what isn't there is the usual answer, not a refusal.
  EXPECT_EQ(remove("note:p1", cat_).json()["code"], "no_doc");
}

TEST_F(NotesDocs, AReviewNotesLogIsWrittenByItsOwnUserOnly) {
  ASSERT_EQ(put(review_id(cat_.id), cat_, "cat's notes").status, 200u);
  const json before = stored();
  // Not even the workspace's creator writes or deletes under another person's name.
  for (const Person* forger : {&ann_, &bob_}) {
    expect_refused(put(review_id(cat_.id), *forger, "forged"), 403, k_not_theirs);
    expect_refused(put(review_id(cat_.id, 'b'), *forger, "forged"), 403, k_not_theirs);
    expect_refused(remove(review_id(cat_.id), *forger), 403, k_not_theirs);
  }
  EXPECT_EQ(stored(), before);

  const std::string blind(64, 'c');
  const std::string cat = std::to_string(cat_.id);
  const std::vector<std::string> malformed = {
      "review:",
      "review:k",
      "review:x" + blind + ":" + cat,
      "review:k" + blind.substr(1) + ":" + cat,
      "review:k" + blind + "c:" + cat,
      "review:k" + std::string(64, 'C') + ":" + cat,
      "review:k" + std::string(63, 'c') + "g:" + cat,
      "review:k" + blind,
      "review:k" + blind + ":",
      "review:k" + blind + ":0" + cat,
      "review:k" + blind + ":+" + cat,
      "review:k" + blind + ":" + cat + ":x",
      "review:k" + blind + ":" + cat + "%20",
  };
  for (const std::string& id : malformed) {
    SCOPED_TRACE(id);
    expect_refused(put(id, cat_, "x"), 400, "That is not the name of a review notes document.");
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(call("GET", ws_ + "/reviews", std::nullopt, ann_.token).json().size(), 1u);

  EXPECT_EQ(remove(review_id(cat_.id), cat_).status, 200u);
}

TEST_F(NotesDocs, AVersionIsNeverGivenTwiceToAnId) {
  const std::string id = review_id(ann_.id);
  std::int64_t highest = 0;
  auto put_newer = [&] {
    HttpReply reply = put(id, ann_, "v" + std::to_string(highest));
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const std::int64_t version = reply.json()["version"];
    EXPECT_GT(version, highest);
    highest = version;
  };
  put_newer();
  put_newer();
  ASSERT_EQ(remove(id, ann_).status, 200u);
  put_newer();
  ASSERT_EQ(remove(id, ann_).status, 200u);
  // Still so once the service has started again on its stored data.
  restart();
  put_newer();
  EXPECT_EQ(highest, 4);
  // Each id counts on its own, and device and scope are kept as sent.
  HttpReply other = put("note:other", ann_, "x", "project:p1");
  EXPECT_EQ(other.json()["version"], 1);
  EXPECT_EQ(other.json()["scope"], "project:p1");
  HttpReply listed = call("GET", ws_ + "/reviews", std::nullopt, ann_.token);
  ASSERT_EQ(listed.json().size(), 1u);
  EXPECT_EQ(listed.json()[0]["version"], highest);
  EXPECT_EQ(listed.json()[0]["scope"], "library");
}

// Playing a service from before review notes: only the listing is missing.
class WithoutReviewListing : public ServiceFixture {
 protected:
  void SetUp() override {}
};

TEST_F(WithoutReviewListing, AnswersItsListingWithABare404) {
  ServiceOptions options;
  options.data_dir = dir_.path() / "service";
  options.review_listing = false;
  auto opened = Service::open(std::move(options));
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  service_ = std::move(*opened);
  thread_ = std::thread([this] { service_->run(); });
  json session = sign_in("ann@example.com");
  std::string token = session["token"];
  json made = call("POST", "/v1/workspaces", json{{"name", "Film"}}, token).json();
  const std::string ws = "/v1/workspaces/" + std::to_string(made["id"].get<std::int64_t>());

  const std::string id =
      "review:k" + std::string(64, 'a') + ":" + std::to_string(session["user"]["id"].get<int>());
  EXPECT_EQ(
      call("PUT", ws + "/docs/" + id, json{{"body", "x"}, {"scope", "library"}}, token).status,
      200u);
  for (const std::optional<std::string>& caller :
       {std::optional<std::string>(token), std::optional<std::string>()}) {
    HttpReply reply = call("GET", ws + "/reviews", std::nullopt, caller);
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.content_type, "text/plain");
  }
  EXPECT_EQ(call("GET", ws + "/transcripts", std::nullopt, token).status, 200u);
  EXPECT_EQ(call("GET", ws + "/docs/" + id, std::nullopt, token).json()["body"], "x");
}

}  // namespace
}  // namespace montaro::service::test
