/*
 * Builds a workspace as this user and PC see it, then answers from that snapshot who holds a
 * project and what projects and people are called. project_workspace_view makes the service
 * requests and reads the settings. The other functions only search the lists they are given, so
 * their answers are as old as the view. Documents are found by whole id, built from a prefix and
 * the project.
 */
#include "app/checkout/versions/project_lock.hpp"

#include "app/checkout/versions/lock_error.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/places.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/ascii.hpp"
#include "base/decimal.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::checkout {
namespace {

// The pointer leads into docs, so it is good only while that vector lives unchanged. With
// duplicate ids the first wins.
const server::Doc* doc_with_id(const std::vector<server::Doc>& docs, std::string_view id) {
  for (const server::Doc& doc : docs) {
    if (doc.id == id) return &doc;
  }
  return nullptr;
}

}  // namespace

std::string lock_doc_id(std::string_view project) {
  return std::string(k_lock_doc_prefix) + std::string(project);
}

base::Result<WorkspaceView> project_workspace_view(core::AppState& state, std::int64_t workspace) {
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId id{workspace};
  // Each request returns its error at once, so a failure here or in the next two leaves no
  // half-filled view.
  MONTARO_TRY(auto docs, documents::workspace_docs(client, id));
  MONTARO_TRY(auto members, server::get_members(client, id));
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(client));
  WorkspaceView view;
  bool found = false;
  for (server::Workspace& w : workspaces) {
    if (w.id == id) {
      view.name = std::move(w.name);
      found = true;
      break;
    }
  }
  // Reached only after all three requests succeeded: a docs or members request that fails is
  // reported as that failure, not as workspace_not_available.
  if (!found) {
    return base::fail(base::Error(std::string(places::k_workspace_not_yours),
                                  LockError::workspace_not_available));
  }
  view.docs = std::move(docs);
  view.members = std::move(members);
  // An unset address becomes empty rather than an error; find_lock then finds no lock to be this
  // user's, as it asks for a non-empty writer's address equal to this one.
  view.my_email = core::get_setting(state, "user_email").value_or("");
  view.workspace = workspace;
  if (auto device = core::get_setting(state, "server_device_id")) {
    // A stored id that isn't a decimal number gives -1, the same as no id.
    view.my_device = base::parse_decimal(*device).value_or(-1);
  }
  return view;
}

std::optional<Lock> find_lock(const WorkspaceView& view, std::string_view project) {
  const server::Doc* doc = doc_with_id(view.docs, lock_doc_id(project));
  if (doc == nullptr) return std::nullopt;
  // The holder is whoever's PC wrote the document, as the service saw it; the body's own words
  // count only when that PC is no longer a member's.
  const server::Member* writer = nullptr;
  // Points into view.members, as writer does; both are set together, so a device is never known
  // without its member.
  const server::Device* device = nullptr;
  for (const server::Member& member : view.members) {
    for (const server::Device& d : member.devices) {
      if (d.id == doc->device_id) {
        writer = &member;
        device = &d;
        break;
      }
    }
    if (writer != nullptr) break;
  }
  // The lock's existence rests on the document alone: whatever the body reads as, a Lock is
  // returned.
  LockBody body = read_lock_body(doc->body);
  Lock lock;
  // Address and device name fall back separately. A member's PC with no name gives the member's
  // address beside the device name from the body.
  lock.email = writer != nullptr && !writer->user.email.empty() ? writer->user.email : body.email;
  lock.device_name = device != nullptr && !device->name.empty() ? device->name : body.device_name;
  lock.since_ms = body.since_ms;
  lock.version = std::move(body.version);
  lock.returning = std::move(body.returning);
  // Anyone can write any address into a body; only the service's record of the writer is proof.
  lock.mine = writer != nullptr && !writer->user.email.empty() &&
              base::same_ignoring_ascii_case(writer->user.email, view.my_email);
  return lock;
}

std::string find_project_doc(const std::vector<server::Doc>& docs, std::string_view project) {
  if (const server::Doc* doc = doc_with_id(docs, "project:" + std::string(project))) {
    if (auto read = structure::parse_project_doc(doc->body)) return read->name;
  }
  return "Project";
}

std::string member_name(const std::vector<server::Member>& members, std::string_view email) {
  for (const server::Member& member : members) {
    if (!base::same_ignoring_ascii_case(member.user.email, email)) continue;
    if (member.user.name && !base::trim_white_space(*member.user.name).empty()) {
      return *member.user.name;
    }
    // The first member with this address decides: when the name is missing or blank, the address
    // supplies one and later members are not tried.
    break;
  }
  return core::name_from_email(email);
}

}  // namespace montaro::checkout
