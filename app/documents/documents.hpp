#pragma once
// Workspace documents and per-user documents: listed, read, written and deleted with their
// bodies sealed on the way out and opened on the way in, so callers handle plain JSON text only.
// Workspace lists go through the document-list cache.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::documents {

// The most a "share:" or "review:" body may be as sent, sealing included.
inline constexpr std::size_t k_max_listed_doc_bytes = 4'194'304;
// The id of a shared folder's announcement starts so.
inline constexpr std::string_view k_share_doc_prefix = "share:";

// --- workspace documents ----------------------------------------------------------------------

// The list with bodies as stored, from the cache while the change feed vouches for it.
base::Result<std::vector<server::Doc>> fetch_workspace_docs(const server::ApiClient& client,
                                                            server::WorkspaceId workspace);
// The same list in the service's order with every body opened; one this PC can't open is empty,
// and so is a plain one in a workspace that has had a key (logged once per document).
base::Result<std::vector<server::Doc>> workspace_docs(const server::ApiClient& client,
                                                      server::WorkspaceId workspace);
// The same, asked of the service now, never from the cache: for a wait on another PC's answer,
// which the change feed may not have announced yet.
base::Result<std::vector<server::Doc>> fresh_workspace_docs(const server::ApiClient& client,
                                                            server::WorkspaceId workspace);

// Seals the plain JSON body with the workspace's current key (fetching its keys once when this
// PC has none) and stores it; answers the stored `Doc`, body as sent.
base::Result<server::Doc> put_workspace_doc(const server::ApiClient& client,
                                            server::WorkspaceId workspace, std::string_view id,
                                            std::string_view scope, std::string_view body);

// The service has no document under the id, or its body can't be opened on this PC.
struct NoDocument {};
// The service lacks the endpoint (an older one).
struct NotOffered {};
using WorkspaceDocReply = std::variant<server::Doc, NoDocument, NotOffered>;

// One document with its body opened, on a request of its own with a 60 s time limit.
base::Result<WorkspaceDocReply> get_workspace_doc(const server::ApiClient& client,
                                                  server::WorkspaceId workspace,
                                                  std::string_view id);

base::Status delete_workspace_doc(const server::ApiClient& client, server::WorkspaceId workspace,
                                  std::string_view id);

// Headers of the large documents, without bodies; errors come back unchanged.
base::Result<std::vector<server::HeavyDoc>> list_transcript_docs(const server::ApiClient& client,
                                                                 server::WorkspaceId workspace);
base::Result<std::vector<server::HeavyDoc>> list_review_docs(const server::ApiClient& client,
                                                             server::WorkspaceId workspace);

// --- per-user documents -----------------------------------------------------------------------

// Sealed with the user-documents key when this PC holds the user key, else stored as given.
base::Result<server::UserDoc> put_user_doc(const server::ApiClient& client, std::string_view name,
                                           std::string_view body);
// None when nothing is saved under the name.
base::Result<std::optional<server::UserDoc>> get_user_doc(const server::ApiClient& client,
                                                          std::string_view name);
// The text, opened when it was sealed; none when nothing is saved. A body stored without
// sealing comes back as it is on a PC without the user key, and empty on one that holds it.
base::Result<std::optional<std::string>> read_user_doc(const server::ApiClient& client,
                                                       std::string_view name);

// The same, saying whether the body came sealed: a document only this account's PCs may have
// written refuses a plain one, which anyone who can reach the service could have put there.
struct UserText {
  std::string text;
  bool sealed = false;
};
base::Result<std::optional<UserText>> read_user_text(const server::ApiClient& client,
                                                     std::string_view name);

}  // namespace montaro::documents
