/*
 * Carries documents between callers and the service, sealing a body just before it is sent and
 * opening it just after it arrives. A workspace write goes through path, seal and size check, in
 * that order, and only then through the request. Workspace reads end in one shared opening step,
 * whether they list or fetch a single document; cached lists keep their bodies as received and are
 * opened per call. Per-user documents take a separate path with a key of their own, and on
 * reading, the prefix of the body decides whether it has to be opened. Keys and the list cache
 * both live in the `AppServices` behind the client.
 */
#include "app/documents/documents.hpp"

#include "app/core/app_services.hpp"
#include "app/documents/detail/dropped_bodies.hpp"
#include "app/documents/detail/seal_with_key.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/user_docs.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/server/calls.hpp"
#include "app/server/detail/call_helpers.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"

namespace montaro::documents {

namespace {

// What a workspace PUT carries. The scope sent here must equal the one the body was sealed with,
// so `put_workspace_doc` fills both from the same argument.
struct DocBody {
  std::string body;
  std::string scope;  // possibly empty, never null
};
constexpr auto json_record(const DocBody*) {
  return json::record<DocBody>("DocBody", json::field("body", &DocBody::body),
                               json::field("scope", &DocBody::scope));
}

struct UserDocBody {
  std::string body;
};
constexpr auto json_record(const UserDocBody*) {
  return json::record<UserDocBody>("UserDocBody", json::field("body", &UserDocBody::body));
}

constexpr std::chrono::seconds k_single_doc_limit{60};

// Tied to `k_max_listed_doc_bytes`: 4,194,304 bytes over 35,000 files leaves about 120 bytes of
// sent text per file. Change the limit and this number has to follow.
const char* const k_share_too_large =
    "This folder has too many files to list for the others (about 35,000 is the most). Share its "
    "subfolders one by one instead.";
// The 4 MB here is 4 x 1,048,576 = 4,194,304, the value of `k_max_listed_doc_bytes`.
const char* const k_review_too_large =
    "Your notes on this clip are too long to save (4 MB once packed is the most). Shorten or "
    "delete some, then they save again.";
const char* const k_user_key_missing =
    "This PC can't read your saved settings yet: unlock Montaro on it first.";

using server::detail::workspace_path;

// Escapes the id into a single path segment, so "share:a/b" becomes "share:a%2Fb" and can't
// address another endpoint. An id that can't be turned into a segment fails here, before a request
// is made.
base::Result<std::string> doc_path(server::WorkspaceId workspace, std::string_view id) {
  MONTARO_TRY(auto segment, server::id_path_segment(id));
  return workspace_path(workspace, "/docs/" + segment);
}

base::Result<std::string> user_doc_path(std::string_view name) {
  MONTARO_TRY(auto segment, server::id_path_segment(name));
  return "/v1/me/docs/" + segment;
}

// The body as it goes to the service: sealed, or unchanged in a workspace that doesn't seal.
base::Result<std::string> text_to_store(const server::ApiClient& client, server::WorkspaceId workspace,
                                        std::string_view id, std::string_view scope,
                                        std::string_view body) {
  // The label covers workspace, id and scope, and is passed to the seal beside the body; changing
  // any of the three means sealing again.
  const std::string associated = key_material::labels::document_label(workspace, id, scope);
  // Memory only: the key upkeep round is what writes keys to the database.
  key_material::KeyCache& held = core::app_services(client).keys;
  // The lambda can run twice, the second time after the keys were fetched, so it must not consume
  // `body`. It holds the cache by reference to see the keys imported in between.
  MONTARO_TRY(auto outcome, detail::seal_fetching_key(client, workspace, nullptr, [&] {
                return key_material::seal_ws_text(held, workspace, body, key_material::as_bytes(associated));
              }));
  // A missing key has already become an error above, so what gets past this line belongs to a
  // workspace that doesn't seal.
  if (outcome.kind == key_material::SealOutcome::Kind::sealed) return std::move(outcome.text);
  return std::string(body);
}

// Both shown in the log line and used as part of the once-per-run key, so each workspace gets its
// own warning for the same id.
std::string workspace_where(server::WorkspaceId workspace) {
  return "workspace " + std::to_string(workspace.value);
}

// Every workspace document this PC reads is opened here: a body that can't be opened, or came
// unsealed in a workspace that has had a key, reads as empty.
void open_doc(const server::ApiClient& client, server::WorkspaceId workspace, server::Doc& doc) {
  core::AppServices& app = core::app_services(client);
  // Works on `doc` in place. Only the unsealed outcome is logged here; a body that merely can't be
  // opened, as while a key is still awaited, passes without a warning.
  if (key_material::open_ws_doc(app.keys, workspace, doc) ==
      key_material::DocOpening::unsealed) {
    detail::log_dropped_body(app, workspace_where(workspace), doc.id);
  }
}

// These entries carry no bodies, so there is no opening step.
base::Result<std::vector<server::HeavyDoc>> heavy_docs(const server::ApiClient& client, server::WorkspaceId workspace,
                                               std::string_view list) {
  return api_send<std::vector<server::HeavyDoc>>(client, server::Method::get, workspace_path(workspace, list));
}

}  // namespace

base::Result<std::vector<server::Doc>> fetch_workspace_docs(const server::ApiClient& client,
                                                    server::WorkspaceId workspace) {
  server::DocsCache& cache = core::app_services(client).docs_cache;
  // The lookup comes before the request because its generation marks the moment the fetch began.
  auto cached = cache.lookup(client.token, workspace);
  if (cached.hit()) return std::move(*cached.docs);
  MONTARO_TRY(auto docs,
              api_send<std::vector<server::Doc>>(client, server::Method::get, workspace_path(workspace, "/docs")));
  // Stores under the generation from before the request, not the present one: a list overtaken by
  // a write in the meantime must not be kept as current.
  cache.store(client.token, workspace, cached.generation, docs);
  return docs;
}

base::Result<std::vector<server::Doc>> workspace_docs(const server::ApiClient& client, server::WorkspaceId workspace) {
  auto docs = fetch_workspace_docs(client, workspace);
  if (!docs) return docs;
  // Opening comes after the cache, so a key that arrives later takes effect on the next call even
  // when the list is served from there.
  for (server::Doc& doc : *docs) open_doc(client, workspace, doc);
  return docs;
}

base::Result<std::vector<server::Doc>> fresh_workspace_docs(const server::ApiClient& client,
                                                            server::WorkspaceId workspace) {
  // The cache is not filled either, so this call leaves a list kept there as it was.
  MONTARO_TRY(auto docs, api_send<std::vector<server::Doc>>(client, server::Method::get,
                                                            workspace_path(workspace, "/docs")));
  for (server::Doc& doc : docs) open_doc(client, workspace, doc);
  return docs;
}

base::Result<server::Doc> put_workspace_doc(const server::ApiClient& client, server::WorkspaceId workspace,
                                    std::string_view id, std::string_view scope,
                                    std::string_view body) {
  // The path comes first, so an unusable id fails before sealing can trigger a key fetch.
  MONTARO_TRY(auto path, doc_path(workspace, id));
  MONTARO_TRY(auto text, text_to_store(client, workspace, id, scope, body));
  // Measures the text after sealing, since that is what is sent. Exactly 4,194,304 bytes still
  // pass, one more is refused, and ids with neither prefix go out whatever their size.
  if (text.size() > k_max_listed_doc_bytes) {
    if (id.starts_with(k_share_doc_prefix)) return base::fail(k_share_too_large);
    if (id.starts_with("review:")) return base::fail(k_review_too_large);
  }
  return api_send<server::Doc>(client, server::Method::put, path, DocBody{std::move(text), std::string(scope)});
}

// Sorts the raw reply itself, because a missing document and a missing endpoint can both arrive as
// 404 and callers need them apart.
base::Result<WorkspaceDocReply> get_workspace_doc(const server::ApiClient& client, server::WorkspaceId workspace,
                                                  std::string_view id) {
  MONTARO_TRY(auto path, doc_path(workspace, id));
  // Large documents: its own time limit and no cache, outside `api_send`.
  server::HttpRequest request = server::detail::make_request(client, server::Method::get, path, std::nullopt);
  request.time_limit = k_single_doc_limit;
  auto reply = http_exchange(*client.http, request);
  if (!reply) return base::fail(server::unreachable_error());

  if (reply->status >= 200 && reply->status <= 299) {
    MONTARO_TRY(auto doc, server::detail::decode_reply<server::Doc>(std::move(reply).value()));
    open_doc(client, workspace, doc);
    // Checked after opening, so a body stored empty, one that can't be opened and an unsealed one
    // that was dropped all end as `NoDocument`.
    if (doc.body.empty()) return WorkspaceDocReply(NoDocument{});
    return WorkspaceDocReply(std::move(doc));
  }
  const bool lacks_endpoint = reply->status == 404 || reply->status == 405;
  // The code in the reply outranks the status: "no_doc" means no document even with a 500, while a
  // 404 with an unrelated code means the endpoint isn't offered.
  if (auto api_error = read_api_error(*reply)) {
    if (api_error->code == "no_doc") return WorkspaceDocReply(NoDocument{});
    if (api_error->code == "signed_out") return base::fail(server::signed_out_error());
    if (lacks_endpoint) return WorkspaceDocReply(NotOffered{});
    return base::fail(std::move(api_error->message));
  }
  // No readable error body: a bare 404 or 405 still counts as a missing endpoint, and other
  // statuses become a general error.
  if (lacks_endpoint) return WorkspaceDocReply(NotOffered{});
  return base::fail(error_from_reply(*reply));
}

base::Status delete_workspace_doc(const server::ApiClient& client, server::WorkspaceId workspace,
                                  std::string_view id) {
  MONTARO_TRY(auto path, doc_path(workspace, id));
  // The reply is decoded as arbitrary JSON and discarded; only failure matters.
  MONTARO_TRY_VOID(api_send<json::Value>(client, server::Method::delete_, path));
  return {};
}

base::Result<std::vector<server::HeavyDoc>> list_transcript_docs(const server::ApiClient& client,
                                                         server::WorkspaceId workspace) {
  return heavy_docs(client, workspace, "/transcripts");
}

base::Result<std::vector<server::HeavyDoc>> list_review_docs(const server::ApiClient& client,
                                                     server::WorkspaceId workspace) {
  return heavy_docs(client, workspace, "/reviews");
}

base::Result<server::UserDoc> put_user_doc(const server::ApiClient& client, std::string_view name,
                                   std::string_view body) {
  MONTARO_TRY(auto path, user_doc_path(name));
  std::string text(body);
  // The name goes into the seal, and `read_user_text` opens with the name it was asked for, so a
  // sealed text belongs to its name.
  if (auto key = key_material::user_docs_key(core::app_services(client).keys)) {
    text = key_material::seal_user_text(*key, name, body);
  }
  return api_send<server::UserDoc>(client, server::Method::put, path, UserDocBody{std::move(text)});
}

base::Result<std::optional<server::UserDoc>> get_user_doc(const server::ApiClient& client, std::string_view name) {
  MONTARO_TRY(auto path, user_doc_path(name));
  auto doc = api_send<server::UserDoc>(client, server::Method::get, path);
  if (doc) return std::optional<server::UserDoc>(std::move(doc).value());
  // Only this code turns into an empty optional; other failures stay errors, so a caller never
  // mistakes an outage for nothing saved.
  if (doc.error().code() == server::RequestError::not_found) return std::optional<server::UserDoc>();
  return base::fail(std::move(doc).error());
}

// Outcomes by body and key: plain without a key returns the text, plain with a key returns empty
// text, sealed without a key is an error, sealed with a key returns the opened text. Only the last
// sets `sealed`. Unlike a workspace document, a sealed text that fails to open is an error, not an
// empty body.
base::Result<std::optional<UserText>> read_user_text(const server::ApiClient& client,
                                                     std::string_view name) {
  MONTARO_TRY(auto doc, get_user_doc(client, name));
  if (!doc) return std::optional<UserText>();
  std::string& body = (doc)->body;
  core::AppServices& app = core::app_services(client);
  const auto key = key_material::user_docs_key(app.keys);
  if (!body.starts_with(key_material::k_user_text_prefix)) {
    // Once the account has its key, every PC of it that may write seals: a plain body came from
    // elsewhere and is dropped like one that doesn't open.
    if (key && !body.empty()) {
      detail::log_dropped_body(app, "the account", name);
      body.clear();
    }
    return std::optional<UserText>(UserText{std::move(body), false});
  }
  if (!key) return base::fail(k_user_key_missing);
  MONTARO_TRY(auto opened, key_material::open_user_text(*key, name, body));
  return std::optional<UserText>(UserText{std::move(opened), true});
}

base::Result<std::optional<std::string>> read_user_doc(const server::ApiClient& client,
                                                       std::string_view name) {
  MONTARO_TRY(auto read, read_user_text(client, name));
  if (!read) return std::optional<std::string>();
  return std::optional<std::string>(std::move(read->text));
}

}  // namespace montaro::documents
