// Workspace documents (members only; the writer is the caller's PC, never a field of the body)
// and per-user documents (their user only). Bodies are stored exactly as sent.
//
// Lock documents "lock:<project>" follow a rule of their own, as the application assumes the real
// service does: the lock is held by the person whose PC wrote it. Another person's PC can't write
// over it (409 "lock_held"), so of two PCs that both found the project free and both wrote, the
// second one loses; the holder's other PCs can. Only the holder or the workspace's owner may
// delete it. A lock whose writing PC is gone counts as another person's.
//
// A tags document "tags:<device>:<scope>" is one PC's own log: only the PC it names writes it, so
// no member can speak for another PC's tags. The other documents named for a PC (shares,
// holdings, activity, offload asks and answers) are written and deleted only by that PC or the
// workspace's owner, but for an offload answer, which the asking PC deletes too.
//
// A review notes log "review:k<blind name>:<user id>" is its user's alone, and notes, cards and
// review notes need the Notes permission where they are kept (see doc_rules).

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/doc_rules.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

constexpr std::size_t k_max_id = 1024;
constexpr std::size_t k_max_doc_scope = 1024;
constexpr std::size_t k_max_user_doc_name = 200;
// The request itself is bounded by the HTTP layer; this only keeps a body field within it.
constexpr std::size_t k_max_body = 16 * 1024 * 1024;

json doc_json(const DocRow& doc) {
  return json{{"id", doc.id},           {"device_id", doc.device.value},
              {"version", doc.version}, {"updated_at", doc.updated_at},
              {"body", doc.body},       {"scope", or_null(doc.scope)}};
}

json heavy_doc_json(const DocRow& doc) {
  return json{{"id", doc.id},
              {"device_id", doc.device.value},
              {"scope", or_null(doc.scope)},
              {"version", doc.version}};
}

json user_doc_json(const UserDocRow& doc) {
  return json{{"name", doc.name},
              {"body", doc.body},
              {"device_id", doc.device.value},
              {"updated_at", doc.updated_at}};
}

// A name that is one whole path segment of its own.
Checked<std::string> name_segment(const std::string& segment, std::size_t max_bytes) {
  if (segment.empty() || segment == "." || segment == ".." || segment.size() > max_bytes) {
    return refuse(400, "bad_request", "That document name can't be used.");
  }
  return segment;
}

base::Failure<ApiFailure> no_doc() { return refuse(404, "no_doc", "There is no such document."); }

bool is_lock_doc(const std::string& id) { return id.starts_with("lock:"); }

// The stored document was written by one of the caller's PCs.
bool written_by_caller(Context& context, const DocRow& doc, const Caller& caller) {
  const std::optional<UserId> writer = context.store.device_user(doc.device);
  return writer && *writer == caller.user;
}

Check may_write_lock(Context& context, const WorkspaceView& workspace, const std::string& id,
                     const Caller& caller) {
  if (!is_lock_doc(id)) return {};
  const std::optional<DocRow> stored = context.store.doc(workspace.id, id);
  if (!stored || written_by_caller(context, *stored, caller)) return {};
  return refuse(409, "lock_held", "Another member has this project.");
}

Check may_delete_lock(Context& context, const WorkspaceView& workspace, const std::string& id,
                      const Caller& caller) {
  if (!is_lock_doc(id)) return {};
  const std::optional<DocRow> stored = context.store.doc(workspace.id, id);
  if (!stored || workspace.role == "owner" || written_by_caller(context, *stored, caller)) return {};
  return refuse(403, "forbidden",
                "Only the member holding this project, or the workspace's owner, can hand it back.");
}

constexpr std::string_view k_tags_prefix = "tags:";

Check may_write_tags(const std::string& id, const Caller& caller) {
  if (!id.starts_with(k_tags_prefix)) return {};
  const std::string_view rest = std::string_view(id).substr(k_tags_prefix.size());
  if (rest.substr(0, rest.find(':')) == std::to_string(caller.device.value)) return {};
  return refuse(403, "forbidden", "A PC can write only its own tags.");
}

Answer heads_with_prefix(Context& context, const Request& request, const Caller& caller,
                         const std::string& prefix) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  json list = json::array();
  for (const DocRow& doc : context.store.doc_heads(workspace.id, prefix)) {
    list.push_back(heavy_doc_json(doc));
  }
  return list;
}

}  // namespace

Answer list_docs(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  json list = json::array();
  for (const DocRow& doc : context.store.docs(workspace.id)) list.push_back(doc_json(doc));
  return list;
}

Answer get_doc(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  auto doc = context.store.doc(workspace.id, request.segments.at(4));
  if (!doc) return no_doc();
  return doc_json(*doc);
}

Answer put_doc(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  MONTARO_TRY(auto id, name_segment(request.segments.at(4), k_max_id));
  MONTARO_TRY_VOID(may_write_lock(context, workspace, id, caller));
  MONTARO_TRY_VOID(may_write_tags(id, caller));
  MONTARO_TRY_VOID(may_change_device_doc(context, workspace, id, caller, DocChange::write));
  MONTARO_TRY_VOID(may_change_review_log(id, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto text, text_field(*body, "body", k_max_body));
  MONTARO_TRY(auto scope, optional_text_field(*body, "scope", k_max_doc_scope));
  MONTARO_TRY_VOID(may_change_notes(context, workspace, id, scope, caller));
  DocRow stored =
      context.store.put_doc(workspace.id, id, caller.device, context.now(), text, scope);
  context.feed.note_workspace_change(workspace.id);
  return doc_json(stored);
}

Answer delete_doc(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  const std::string& id = request.segments.at(4);
  MONTARO_TRY_VOID(may_delete_lock(context, workspace, id, caller));
  MONTARO_TRY_VOID(may_change_device_doc(context, workspace, id, caller, DocChange::remove));
  MONTARO_TRY_VOID(may_change_review_log(id, caller));
  const std::optional<DocRow> stored = context.store.doc(workspace.id, id);
  if (!stored) return no_doc();
  // The scope it was stored under is the one that counts, not one the caller names.
  MONTARO_TRY_VOID(may_change_notes(context, workspace, id, stored->scope, caller));
  if (!context.store.delete_doc(workspace.id, id)) return no_doc();
  context.feed.note_workspace_change(workspace.id);
  return json{{"ok", true}};
}

Answer list_transcript_docs(Context& context, const Request& request, const Caller& caller) {
  return heads_with_prefix(context, request, caller, "transcript:");
}

Answer list_review_docs(Context& context, const Request& request, const Caller& caller) {
  return heads_with_prefix(context, request, caller, "review:");
}

Answer get_user_doc(Context& context, const Request& request, const Caller& caller) {
  auto doc = context.store.user_doc(caller.user, request.segments.at(3));
  if (!doc) return refuse(404, "not_found", "Nothing saved yet.");
  return user_doc_json(*doc);
}

Answer put_user_doc(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto name, name_segment(request.segments.at(3), k_max_user_doc_name));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto text, text_field(*body, "body", k_max_body));
  UserDocRow stored =
      context.store.put_user_doc(caller.user, name, caller.device, context.now(), text);
  context.feed.note_mine(caller.user);
  return user_doc_json(stored);
}

}  // namespace montaro::service::detail
