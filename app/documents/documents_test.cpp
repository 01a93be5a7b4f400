// The document calls against a scripted server: the outcomes the service can answer with.

#include "app/documents/documents.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/server/request_error.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::documents {
namespace {

using test::HttpFixture;
using test::ScriptedReply;

const server::WorkspaceId k_ws(7);

class Documents : public ::testing::Test {
 protected:
  server::ApiClient client() { return new_api_client(app_, server_.url(), "tok"); }

  // Declared before the server so that it is destroyed after it: handlers may use it. Clients made
  // in one test share its keys and caches.
  std::shared_ptr<core::AppServices> app_ = std::make_shared<core::AppServices>();

  HttpFixture server_;
};

TEST_F(Documents, GetTellsDocumentNoDocumentAndNotOfferedApart) {
  // The first three follow the order of the alternatives in `WorkspaceDocReply`, because the test
  // casts them to the variant's index: 0, 1, 2. `error` has no alternative and must stay last.
  enum class Outcome { doc, no_doc, not_offered, error };
  struct Case {
    int status;
    std::string body;
    Outcome outcome;
    std::string error;  // the whole text for Outcome::error
  };
  // Left open after "body": each case appends its own body and scope and closes the object.
  const std::string doc = R"({"id":"note:1","device_id":3,"version":2,"updated_at":5,"body":)";
  const std::vector<Case> cases = {
      {200, doc + R"("{}","scope":null})", Outcome::doc, ""},
      {200, doc + R"("e1:1:AAAA","scope":null})", Outcome::no_doc, ""},  // no key on this PC
      {200, doc + R"("","scope":"library"})", Outcome::no_doc, ""},
      {200, R"([])", Outcome::error, ""},
      {404, R"({"code":"no_doc","message":"Gone."})", Outcome::no_doc, ""},
      {500, R"({"code":"no_doc","message":"Gone."})", Outcome::no_doc, ""},
      {404, R"({"code":"not_found","message":"No."})", Outcome::not_offered, ""},
      {405, "", Outcome::not_offered, ""},
      {404, "", Outcome::not_offered, ""},
      {401, R"({"code":"signed_out","message":"x"})", Outcome::error,
       "You were signed out. Please sign in again."},
      {400, R"({"code":"totp_required","message":"Bad thing."})", Outcome::error, "Bad thing."},
      {500, "oops", Outcome::error, "The server answered 500 Internal Server Error."},
  };
  for (const Case& c : cases) {
    server_.push(ScriptedReply::with(c.status, c.body));
    auto reply = get_workspace_doc(client(), k_ws, "note:1");
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    if (c.outcome == Outcome::error) {
      ASSERT_FALSE(reply);
      // An empty text means that some error is required but its wording isn't checked, as for the
      // reply that isn't an object.
      if (!c.error.empty()) {
        EXPECT_EQ(reply.error().full_text(), c.error);
      }
      // Compares both ways: the 401 case must carry the `signed_out` code and the other errors
      // must not.
      EXPECT_EQ(reply.error().code() == server::RequestError::signed_out, c.status == 401);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->index(), static_cast<std::size_t>(c.outcome));
    if (c.outcome == Outcome::doc) {
      EXPECT_EQ(std::get<server::Doc>(*reply).body, "{}");
    }
  }
  // The colon in the id stays unescaped in the path.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.target, "/v1/workspaces/7/docs/note:1");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  }
}

// Nothing listens on the port, so no reply arrives at all and the fixed message must appear in
// place of a transport error.
TEST_F(Documents, GetOnAnUnreachableServiceSaysSo) {
  server::ApiClient gone =
      new_api_client(app_, "http://127.0.0.1:" + std::to_string(test::unused_port()), "tok");
  auto reply = get_workspace_doc(gone, k_ws, "note:1");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(),
            "Montaro can't reach its server. Check this PC's internet connection; Montaro keeps "
            "trying.");
}

TEST_F(Documents, IdsAreOnePathSegment) {
  // One answer serves both calls. It isn't a user document, which is why the second result is
  // ignored: only the requested targets count.
  server_.set_handler(
      [](const test::RecordedRequest&) { return ScriptedReply::with(200, R"({"ok":true})"); });
  ASSERT_TRUE(delete_workspace_doc(client(), k_ws, "share:a/b?c#d%e f~\xC3\xBC"));
  // A per-user name can't reach another endpoint either.
  (void)get_user_doc(client(), "../workspaces/7/docs/x");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The slash, question mark, hash, percent sign and space are escaped, and the two UTF-8 bytes of
  // the last letter one by one; colon and tilde stay.
  EXPECT_EQ(requests[0].target, "/v1/workspaces/7/docs/share:a%2Fb%3Fc%23d%25e%20f~%C3%BC");
  EXPECT_EQ(requests[1].target, "/v1/me/docs/..%2Fworkspaces%2F7%2Fdocs%2Fx");
}

TEST_F(Documents, AWriteWithoutAKeyWaitsForTheOwnersPc) {
  struct Case {
    ScriptedReply keys;
    std::string error;
    bool wakes;
  };
  const std::vector<Case> cases = {
      // The workspace has a key this PC wasn't given.
      {ScriptedReply::with(200, R"({"epoch":2,"mine":[]})"),
       "This PC can't write to this workspace yet: it's waiting for the workspace's key from its "
       "owner's PC (it needs to be on).",
       true},
      {ScriptedReply::with(500, R"({"code":"x","message":"Keys broke."})"), "Keys broke.", false},
  };
  for (const Case& c : cases) {
    // A fresh application per case, so no key or pending wake carries over from the one before.
    auto app = std::make_shared<core::AppServices>();
    HttpFixture server;
    server.push(c.keys);
    server::ApiClient session = new_api_client(app, server.url(), "tok");
    auto put = put_workspace_doc(session, k_ws, "note:1", "", "{}");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().full_text(), c.error);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);  // the keys, once; the document never went out
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/workspaces/7/keys");
    // In the first case the fetch succeeds but brings no key, so the second seal fails too and the
    // upkeep is woken. In the second the fetch itself fails, and its error returns before the wake
    // is reached.
    EXPECT_EQ(app->key_wake.take(), c.wakes);
  }
}

TEST_F(Documents, AListFetchedAcrossAWriteIsNotKept) {
  const std::string list =
      R"([{"id":"note:1","device_id":3,"version":1,"updated_at":5,"body":"{}"}])";
  bool write_meanwhile = true;
  server_.set_handler([&](const test::RecordedRequest&) {
    // The handler runs while the request is under way, so the write falls between the cache lookup
    // and the store, the window this test is about.
    if (write_meanwhile) app_->writes.notify();  // as a write of another task would
    return ScriptedReply::with(200, list);
  });
  // Lets the cache serve lists, so that the repeated fetch below is down to the write and not to
  // an unconfirmed cache.
  app_->docs_cache.confirm();
  ASSERT_TRUE(workspace_docs(client(), k_ws));
  ASSERT_TRUE(workspace_docs(client(), k_ws));
  // Two calls, two requests: the first list was not kept.
  EXPECT_EQ(server_.requests().size(), 2u);

  write_meanwhile = false;
  ASSERT_TRUE(workspace_docs(client(), k_ws));
  auto served = workspace_docs(client(), k_ws);
  ASSERT_TRUE(served);
  // The third call fetches and is kept, the fourth is served from the cache, so the count stops at
  // 3. The plain body survives because this workspace has had no key.
  EXPECT_EQ(server_.requests().size(), 3u);
  ASSERT_EQ(served->size(), 1u);
  EXPECT_EQ((*served)[0].body, "{}");
}

}  // namespace
}  // namespace montaro::documents
