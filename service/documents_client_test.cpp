// The application's document calls against the stand-in: the exact requests they make, what the
// service ends up holding, the size limits and the document-list cache.

#include <algorithm>
#include <functional>
#include <random>
#include <variant>

#include "app/core/app_services.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/keys.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/testing/log_capture.hpp"
#include "service/test_client.hpp"
#include "sqlite/db.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;
using server::WorkspaceId;

const std::string k_folder_too_large =
    "This folder has too many files to list for the others (about 35,000 is the most). Share its "
    "subfolders one by one instead.";
const std::string k_notes_too_large =
    "Your notes on this clip are too long to save (4 MB once packed is the most). Shorten or "
    "delete some, then they save again.";

struct Sent {
  std::string method;
  std::string target;
  std::string body;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.method << " " << sent.target << " " << sent.body.substr(0, 200);
}

class DocumentCalls : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    json session = sign_in("ann@example.com");
    ann_ = session["token"];
    ann_device_ = std::to_string(session["device_id"].get<std::int64_t>());
    // Only its writer may store a review notes log, under a name of the one form.
    ann_review_ = "review:k" + std::string(64, 'c') + ":" +
                  std::to_string(session["user"]["id"].get<std::int64_t>());
    auto made = server::post_workspace(client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws_ = made->id;
    ws_path_ = "/v1/workspaces/" + std::to_string(ws_.value);
    mark();
  }
  // A session of this test's application: its own keys and document-list cache.
  server::ApiClient client(std::optional<std::string> token = std::nullopt) {
    return server::new_api_client(app_, "http://127.0.0.1:" + std::to_string(service_->port()),
                                  token ? token : ann_);
  }

  // Forgets what was sent so far.
  void mark() { seen_ = service_->request_log().requests().size(); }
  // What was sent since the last mark, and marks again.
  std::vector<Sent> sent() {
    auto requests = service_->request_log().requests();
    std::vector<Sent> out;
    for (std::size_t i = seen_; i < requests.size(); ++i) {
      EXPECT_TRUE(requests[i].bearer) << requests[i].target;
      out.push_back({requests[i].method, requests[i].target, requests[i].body});
    }
    seen_ = requests.size();
    return out;
  }

  std::vector<std::string> stored_bodies() {
    std::vector<std::string> bodies;
    auto db = sqlite::Db::open(dir_.path() / "service" / "service.db");
    auto rows = db.ok() ? db->prepare("SELECT body FROM docs ORDER BY id")
                        : base::Result<sqlite::Statement>(base::fail(db.error()));
    if (!rows.ok()) {
      ADD_FAILURE() << rows.error().full_text();
      return bodies;
    }
    for (;;) {
      auto row = rows->step();
      EXPECT_TRUE(row.ok()) << row.error().full_text();
      if (!row.ok() || !*row) break;
      auto body = rows->column_text(0);
      EXPECT_TRUE(body.ok()) << body.error().full_text();
      if (!body.ok()) break;
      bodies.push_back(std::move(*body));
    }
    return bodies;
  }

  // Gives this PC the user key and the workspace's key of epoch 1.
  key_material::Secret hold_workspace_key() {
    const auto user = key_material::Secret::random();
    const auto key = key_material::Secret::random();
    app_->keys.set_user_key(user);
    auto copy = key_material::seal_to_key(key_material::public_key_of(user), key.bytes(),
                                          key_material::labels::workspace_key_label(ws_, 1));
    EXPECT_TRUE(copy.ok());
    server::WsKeys reply;
    reply.epoch = 1;
    reply.mine.emplace_back(1, *copy);
    core::import_ws_keys(app_->keys, nullptr, ws_, reply);
    return key;
  }

  std::shared_ptr<core::AppServices> app_ = std::make_shared<core::AppServices>();
  std::string ann_;
  std::string ann_device_;
  std::string ann_review_;
  WorkspaceId ws_;
  std::string ws_path_;
  std::size_t seen_ = 0;
};

TEST_F(DocumentCalls, EachCallSendsItsExactRequest) {
  const std::string doc = ws_path_ + "/docs/note:a%2Fb%20c";
  auto put = documents::put_workspace_doc(client(), ws_, "note:a/b c", "library", R"({"t":"x"})");
  ASSERT_TRUE(put) << put.error().full_text();
  // The first write asks for the keys once; this service has none, so the body goes out plain.
  EXPECT_EQ(sent(),
            (std::vector<Sent>{{"GET", ws_path_ + "/keys", ""},
                               {"PUT", doc, R"({"body":"{\"t\":\"x\"}","scope":"library"})"}}));
  EXPECT_EQ(put->body, R"({"t":"x"})");
  EXPECT_EQ(put->version, 1);

  ASSERT_TRUE(documents::put_workspace_doc(client(), ws_, "note:a/b c", "", "{}"));
  EXPECT_EQ(sent(), (std::vector<Sent>{{"PUT", doc, R"({"body":"{}","scope":""})"}}));

  auto listed = documents::workspace_docs(client(), ws_);
  ASSERT_TRUE(listed) << listed.error().full_text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "note:a/b c");
  EXPECT_EQ((*listed)[0].version, 2);
  auto one = documents::get_workspace_doc(client(), ws_, "note:a/b c");
  ASSERT_TRUE(one) << one.error().full_text();
  ASSERT_TRUE(std::holds_alternative<server::Doc>(*one));
  EXPECT_EQ(std::get<server::Doc>(*one).body, "{}");
  ASSERT_TRUE(documents::list_transcript_docs(client(), ws_));
  ASSERT_TRUE(documents::list_review_docs(client(), ws_));
  ASSERT_TRUE(documents::delete_workspace_doc(client(), ws_, "note:a/b c"));
  EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", ws_path_ + "/docs", ""},
                                       {"GET", doc, ""},
                                       {"GET", ws_path_ + "/transcripts", ""},
                                       {"GET", ws_path_ + "/reviews", ""},
                                       {"DELETE", doc, ""}}));

  auto none = documents::get_workspace_doc(client(), ws_, "note:a/b c");
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<documents::NoDocument>(*none));
  EXPECT_FALSE(documents::delete_workspace_doc(client(), ws_, "note:a/b c"));
  sent();

  const std::string user_doc = "/v1/me/docs/resolve-prefs";
  EXPECT_EQ(documents::get_user_doc(client(), "resolve-prefs").value(), std::nullopt);
  EXPECT_EQ(documents::read_user_doc(client(), "resolve-prefs").value(), std::nullopt);
  auto saved = documents::put_user_doc(client(), "resolve-prefs", R"({"a":1})");
  ASSERT_TRUE(saved) << saved.error().full_text();
  EXPECT_EQ(documents::read_user_doc(client(), "resolve-prefs").value(), R"({"a":1})");
  EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", user_doc, ""},
                                       {"GET", user_doc, ""},
                                       {"PUT", user_doc, R"({"body":"{\"a\":1}"})"},
                                       {"GET", user_doc, ""}}));
}

TEST_F(DocumentCalls, BadIdsAreRefusedWithoutARequest) {
  for (const char* id : {"", ".", ".."}) {
    EXPECT_FALSE(documents::put_workspace_doc(client(), ws_, id, "", "{}")) << id;
    EXPECT_FALSE(documents::get_workspace_doc(client(), ws_, id)) << id;
    EXPECT_FALSE(documents::delete_workspace_doc(client(), ws_, id)) << id;
    EXPECT_FALSE(documents::put_user_doc(client(), id, "{}")) << id;
    EXPECT_FALSE(documents::read_user_doc(client(), id)) << id;
  }
  EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(DocumentCalls, ASealingWorkspaceGetsOnlySealedTexts) {
  hold_workspace_key();
  const std::string plain = R"({"text":"secret words"})";
  auto put = documents::put_workspace_doc(client(), ws_, "note:1", "project:Cut", plain);
  ASSERT_TRUE(put) << put.error().full_text();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);  // the key was at hand: no key request
  const std::string sealed = json::parse(requests[0].body)["body"];
  EXPECT_TRUE(sealed.starts_with("e1:1:")) << sealed;
  EXPECT_EQ(put->body, sealed);
  EXPECT_EQ(stored_bodies(), std::vector{sealed});

  // The same sealed text under another id, as a service that moved it would hold it.
  ASSERT_EQ(
      call("PUT", ws_path_ + "/docs/note:2", json{{"body", sealed}, {"scope", "project:Cut"}}, ann_)
          .status,
      200u);
  auto listed = documents::workspace_docs(client(), ws_);
  ASSERT_TRUE(listed) << listed.error().full_text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].body, plain);
  EXPECT_EQ((*listed)[1].body, "");
  auto one = documents::get_workspace_doc(client(), ws_, "note:1");
  ASSERT_TRUE(one && std::holds_alternative<server::Doc>(*one));
  EXPECT_EQ(std::get<server::Doc>(*one).body, plain);
  auto moved = documents::get_workspace_doc(client(), ws_, "note:2");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(std::holds_alternative<documents::NoDocument>(*moved));

  // A PC without the key sees the documents, empty.
  app_ = std::make_shared<core::AppServices>();
  listed = documents::workspace_docs(client(), ws_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].body, "");
  for (const std::string& body : stored_bodies()) EXPECT_TRUE(body.starts_with("e1:")) << body;
}

// Anyone who can reach the service can store a plain body. In a workspace that has had a key it
// reads as nothing, whatever its kind, with one log line per document; where no key ever was it
// reads as written. The same holds for a per-user document once this PC holds the user key.
TEST_F(DocumentCalls, APlainBodyCountsOnlyWhereThereNeverWasAKey) {
  struct Kind {
    std::string id;
    bool fetched_alone;  // a large kind, read by id rather than from the list
  };
  const std::vector<Kind> kinds = {
      {"note:planted", false},
      {"share:" + ann_device_ + ":1", false},
      {"lock:p1", false},
      {"holdings:" + ann_device_ + ":1", false},
      {"offload-ok:" + ann_device_ + ":n1", false},
      {"tags:" + ann_device_ + ":ws", false},
      {"activity:" + ann_device_, false},
      {"transcript:k" + std::string(64, 'b'), true},
      {ann_review_, true},
  };
  const std::string plain = R"({"planted":true})";
  for (const Kind& kind : kinds) {
    ASSERT_EQ(call("PUT", ws_path_ + "/docs/" + kind.id, json{{"body", plain}, {"scope", "ws"}},
                   ann_)
                  .status,
              200u)
        << kind.id;
  }
  ASSERT_EQ(call("PUT", "/v1/me/docs/resolve-prefs", json{{"body", plain}}, ann_).status, 200u);

  struct Reader {
    const char* what;
    std::function<void(key_material::KeyCache&)> knows;
    bool reads_plain;
  };
  const std::vector<Reader> readers = {
      {"holds the key", [&](key_material::KeyCache&) { hold_workspace_key(); }, false},
      {"knows the epoch, lacks its key",
       [&](key_material::KeyCache& keys) {
         server::WsKeys reply;
         reply.epoch = 1;
         core::import_ws_keys(keys, nullptr, ws_, reply);
       },
       false},
      {"never had a key",
       [&](key_material::KeyCache& keys) { core::import_ws_keys(keys, nullptr, ws_, {}); }, true},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    app_ = std::make_shared<core::AppServices>();
    reader.knows(app_->keys);
    base::testing::LogCapture log;
    const std::string wanted = reader.reads_plain ? plain : "";
    for (int refresh = 0; refresh < 2; ++refresh) {
      auto listed = documents::workspace_docs(client(), ws_);
      ASSERT_TRUE(listed) << listed.error().full_text();
      for (const Kind& kind : kinds) {
        if (kind.fetched_alone) {
          auto one = documents::get_workspace_doc(client(), ws_, kind.id);
          ASSERT_TRUE(one) << kind.id;
          const auto* doc = std::get_if<server::Doc>(&*one);
          EXPECT_EQ(doc ? doc->body : "", wanted) << kind.id;
          continue;
        }
        const auto doc = std::ranges::find(*listed, kind.id, &server::Doc::id);
        ASSERT_NE(doc, listed->end()) << kind.id;
        EXPECT_EQ(doc->body, wanted) << kind.id;
      }
    }
    for (const Kind& kind : kinds) {
      const auto lines = std::ranges::count_if(log.lines(), [&](const std::string& line) {
        return line.find("\"" + kind.id + "\"") != std::string::npos &&
               line.find("unsealed") != std::string::npos;
      });
      EXPECT_EQ(lines, reader.reads_plain ? 0 : 1) << kind.id;
    }
  }

  // The per-user document: as written without the user key, nothing once this PC holds it.
  app_ = std::make_shared<core::AppServices>();
  auto without = documents::read_user_text(client(), "resolve-prefs");
  ASSERT_TRUE(without && *without) << without.error().full_text();
  EXPECT_EQ((*without)->text, plain);
  app_->keys.set_user_key(key_material::Secret::random());
  auto with = documents::read_user_text(client(), "resolve-prefs");
  ASSERT_TRUE(with && *with) << with.error().full_text();
  EXPECT_EQ((*with)->text, "");
  EXPECT_FALSE((*with)->sealed);
}

TEST_F(DocumentCalls, ListedKindsAreLimitedTo4MiBAsSent) {
  // This service has no keys: the body goes out as it is and the limit applies to it.
  ASSERT_TRUE(documents::put_workspace_doc(client(), ws_, "note:0", "", "{}"));
  struct Case {
    const char* id;
    std::size_t size;
    const std::string* refusal;  // none: stored
  };
  const std::size_t limit = documents::k_max_listed_doc_bytes;
  for (const Case& c :
       {Case{"share:a", limit, nullptr}, Case{"share:a", limit + 1, &k_folder_too_large},
        Case{ann_review_.c_str(), limit, nullptr},
        Case{ann_review_.c_str(), limit + 1, &k_notes_too_large},
        Case{"note:1", limit + 1, nullptr}, Case{"review", limit + 1, nullptr},
        Case{"shares:a", limit + 1, nullptr}, Case{"reviewx:1", limit + 1, nullptr}}) {
    sent();
    auto put = documents::put_workspace_doc(client(), ws_, c.id, "", std::string(c.size, 'a'));
    if (c.refusal) {
      ASSERT_FALSE(put) << c.id;
      EXPECT_EQ(put.error().full_text(), *c.refusal);
      EXPECT_EQ(sent(), std::vector<Sent>{}) << c.id;
    } else {
      ASSERT_TRUE(put) << c.id << ": " << put.error().full_text();
      EXPECT_EQ(put->body.size(), c.size);
    }
  }
}

// A text whose sealed form under `key` is exactly `target` bytes long. Sealed texts of that size
// are compressed, so the length is searched for over prefixes of a random text.
std::string text_sealing_to(const key_material::Secret& key, std::size_t target) {
  std::mt19937 random(7);
  const std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string pool(target * 2, ' ');
  for (char& ch : pool) ch = alphabet[random() % alphabet.size()];
  auto size_of = [&](std::size_t n) {
    return key_material::seal_text(key, 1, std::string_view(pool).substr(0, n), {}).size();
  };
  std::size_t low = key_material::k_compress_from;
  std::size_t high = pool.size();
  while (low < high) {  // the shortest prefix that seals to at least `target`
    std::size_t mid = low + (high - low) / 2;
    if (size_of(mid) < target) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  for (std::size_t n = low; n < low + 64; ++n) {
    if (size_of(n) == target) return pool.substr(0, n);
  }
  return {};
}

TEST_F(DocumentCalls, TheLimitOfASealedDocumentIsOnItsSealedText) {
  const key_material::Secret key = hold_workspace_key();
  const std::size_t limit = documents::k_max_listed_doc_bytes;
  for (std::size_t size : {limit, limit + 1}) {
    const std::string plain = text_sealing_to(key, size);
    ASSERT_FALSE(plain.empty()) << size;
    sent();
    auto put = documents::put_workspace_doc(client(), ws_, "share:big", "", plain);
    if (size == limit) {
      ASSERT_TRUE(put) << put.error().full_text();
      EXPECT_EQ(put->body.size(), limit);
      EXPECT_TRUE(put->body.starts_with("e1:1:"));
    } else {
      ASSERT_FALSE(put);
      EXPECT_EQ(put.error().full_text(), k_folder_too_large);
      EXPECT_EQ(sent(), std::vector<Sent>{});
    }
  }
  // A plain text above the limit that packs small is stored.
  ASSERT_TRUE(
      documents::put_workspace_doc(client(), ws_, ann_review_, "", std::string(limit + 1, 'a')));
}

TEST_F(DocumentCalls, ListsComeFromTheCacheWhileTheFeedIsFresh) {
  ASSERT_TRUE(documents::put_workspace_doc(client(), ws_, "note:1", "", "{}"));
  const std::string list = ws_path_ + "/docs";
  auto lists_sent = [&] { return service_->request_log().count("GET", list); };
  auto fetch = [&](std::optional<std::string> token = std::nullopt) {
    auto docs = documents::workspace_docs(client(std::move(token)), ws_);
    ASSERT_TRUE(docs) << docs.error().full_text();
    EXPECT_EQ(docs->size(), 1u);
  };

  fetch();
  fetch();
  EXPECT_EQ(lists_sent(), 2u);  // the feed never answered: no list is served from memory

  // Lists fetched meanwhile were kept: once the feed answers they are served.
  app_->docs_cache.confirm();
  fetch();
  fetch();
  EXPECT_EQ(lists_sent(), 2u);
  std::string laptop = sign_in("ann@example.com", "ep-laptop")["token"];
  fetch(laptop);  // another session has lists of its own
  EXPECT_EQ(lists_sent(), 3u);

  // Any write, even one that fails, makes the next list a request.
  ASSERT_TRUE(documents::put_user_doc(client(), "resolve-prefs", "{}"));
  fetch();
  EXPECT_EQ(lists_sent(), 4u);
  EXPECT_FALSE(documents::delete_workspace_doc(client(), ws_, "note:none"));
  fetch();
  fetch();
  EXPECT_EQ(lists_sent(), 5u);
}

TEST_F(DocumentCalls, UserDocumentsAreSealedWhenThisPcHoldsTheUserKey) {
  const std::string plain = R"({"prefs":"blue"})";
  ASSERT_TRUE(documents::put_user_doc(client(), "resolve-prefs", plain));
  const std::string user_doc = "/v1/me/docs/resolve-prefs";
  EXPECT_EQ(call("GET", user_doc, std::nullopt, ann_).json()["body"], plain);

  app_->keys.set_user_key(key_material::Secret::random());
  auto first = documents::put_user_doc(client(), "resolve-prefs", plain);
  ASSERT_TRUE(first) << first.error().full_text();
  auto second = documents::put_user_doc(client(), "resolve-prefs", plain);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->body.starts_with("u1:"));
  EXPECT_NE(first->body, second->body);  // a fresh nonce each time
  EXPECT_EQ(call("GET", user_doc, std::nullopt, ann_).json()["body"], second->body);
  EXPECT_EQ(documents::read_user_doc(client(), "resolve-prefs").value(), plain);

  struct Case {
    const char* name;
    std::string body;  // stored as it is
    std::string error;
    std::string reads;  // without an error
  };
  for (const Case& c :
       {Case{"moved", second->body, "wrong key, or changed on the way", ""},
        Case{"short", "u1:", "too short", ""}, Case{"padded", "u1:AAAA==", "not base64", ""},
        // Where this PC holds the user key a plain body is nobody's word.
        Case{"plain", "u2:as it is", "", ""}}) {
    ASSERT_EQ(
        call("PUT", std::string("/v1/me/docs/") + c.name, json{{"body", c.body}}, ann_).status,
        200u);
    auto read = documents::read_user_doc(client(), c.name);
    if (c.error.empty()) {
      EXPECT_EQ(read.value(), c.reads);
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().full_text(), c.error) << c.name;
    }
  }

  app_->keys.replace({});  // a PC that doesn't hold the user key
  auto locked = documents::read_user_doc(client(), "resolve-prefs");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().full_text(),
            "This PC can't read your saved settings yet: unlock Montaro on it first.");
  EXPECT_EQ(documents::read_user_doc(client(), "plain").value(), "u2:as it is");

  auto signed_out = documents::get_user_doc(client(std::string("nonsense")), "resolve-prefs");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code(), make_error_code(server::RequestError::signed_out));
}

}  // namespace
}  // namespace montaro::service::test
