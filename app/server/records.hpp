#pragma once
// The records the Montaro service sends and is sent, declared once as data. Replies are read with
// json::read_text<T> (a list with json::read_text<std::vector<T>>), bodies written with
// json::to_json; the writers at the end give the page its shapes.
//
// Marks used below: a plain field is required; an std::optional field reads as none when absent or
// null; `.defaulted()` lets it be left out (also at the end of the array form), taking its type's
// default. Field order is the declaration order: it is the order of the array form and of writing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json/records.hpp"
#include "app/server/ids.hpp"
#include "app/server/scope.hpp"

namespace montaro::server {

using json::field;

// --- roles, grants and overrides
// ------------------------------------------------------------------

// A member's place in a workspace.
enum class WorkspaceRole { owner, editor };
constexpr auto json_enum(const WorkspaceRole*) {
  return json::enumeration<WorkspaceRole>(json::variant("owner", WorkspaceRole::owner),
                                          json::variant("editor", WorkspaceRole::editor));
}

struct MemberRole {
  UserId user_id;
  RoleId role_id;
};
constexpr auto json_record(const MemberRole*) {
  return json::record<MemberRole>("MemberRole", field("user_id", &MemberRole::user_id),
                                  field("role_id", &MemberRole::role_id));
}

// Who may download at one scope key.
struct Downloaders {
  std::string scope;
  std::vector<UserId> users;
};
constexpr auto json_record(const Downloaders*) {
  return json::record<Downloaders>("Downloaders", field("scope", &Downloaders::scope),
                                   field("users", &Downloaders::users));
}

// One edge of the scope tree: `scope` sits in `parent`.
struct ScopeParent {
  std::string scope;
  std::string parent;
};
constexpr auto json_record(const ScopeParent*) {
  return json::record<ScopeParent>("ScopeParent", field("scope", &ScopeParent::scope),
                                   field("parent", &ScopeParent::parent));
}

struct Grant {
  UserId user_id;
  std::string scope;
};
constexpr auto json_record(const Grant*) {
  return json::record<Grant>("Grant", field("user_id", &Grant::user_id),
                             field("scope", &Grant::scope));
}

// Permission bits added and taken away at one scope, for a role or for one person. Written as the
// body of PUT /v1/workspaces/{ws}/overrides with null for an absent role or person.
struct Override {
  std::string scope;
  std::optional<RoleId> role_id;
  std::optional<UserId> user_id;
  std::uint32_t allow = 0;
  std::uint32_t deny = 0;
};
constexpr auto json_record(const Override*) {
  return json::record<Override>("Override", field("scope", &Override::scope),
                                field("role_id", &Override::role_id),
                                field("user_id", &Override::user_id),
                                field("allow", &Override::allow), field("deny", &Override::deny));
}

// --- workspaces, people, role definitions, documents
// -----------------------------------------------

struct Workspace {
  WorkspaceId id;
  std::string name;  // sealed as the service sends it; opened where the command has opened it
  WorkspaceRole role = WorkspaceRole::owner;
  std::string owner_email;
};
constexpr auto json_record(const Workspace*) {
  return json::record<Workspace>("Workspace", field("id", &Workspace::id),
                                 field("name", &Workspace::name), field("role", &Workspace::role),
                                 field("owner_email", &Workspace::owner_email).defaulted());
}

struct User {
  UserId id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};
constexpr auto json_record(const User*) {
  return json::record<User>("User", field("id", &User::id), field("email", &User::email),
                            field("name", &User::name).defaulted().skip_if_none(),
                            field("avatar", &User::avatar).defaulted().skip_if_none());
}

// A role definition of a workspace; `perms` holds the permission bits.
struct PermRole {
  RoleId id;
  std::string name;
  std::uint32_t perms = 0;
};
constexpr auto json_record(const PermRole*) {
  return json::record<PermRole>("PermRole", field("id", &PermRole::id),
                                field("name", &PermRole::name), field("perms", &PermRole::perms));
}

// A workspace document as stored on the service, its body sealed.
struct Doc {
  std::string id;
  DeviceId device_id;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  std::string body;
  std::optional<std::string> scope;
};
constexpr auto json_record(const Doc*) {
  return json::record<Doc>("Doc", field("id", &Doc::id), field("device_id", &Doc::device_id),
                           field("version", &Doc::version), field("updated_at", &Doc::updated_at),
                           field("body", &Doc::body), field("scope", &Doc::scope).defaulted());
}

// --- the access list
// ------------------------------------------------------------------------------

struct AccessList {
  std::vector<Grant> grants;
  std::vector<ScopeParent> parents;
  std::vector<PermRole> roles;
  std::vector<MemberRole> members;
  std::vector<Override> overrides;
  UserId owner_id;  // the creator, who holds every permission
  std::vector<Downloaders> downloaders;
};
constexpr auto json_record(const AccessList*) {
  return json::record<AccessList>("AccessList", field("grants", &AccessList::grants),
                                  field("parents", &AccessList::parents),
                                  field("roles", &AccessList::roles).defaulted(),
                                  field("members", &AccessList::members).defaulted(),
                                  field("overrides", &AccessList::overrides).defaulted(),
                                  field("owner_id", &AccessList::owner_id).defaulted(),
                                  field("downloaders", &AccessList::downloaders).defaulted());
}

// --- devices, members and keys
// --------------------------------------------------------------------

struct Device {
  DeviceId id;
  std::string name;
  std::string endpoint_id;
};
constexpr auto json_record(const Device*) {
  return json::record<Device>("Device", field("id", &Device::id), field("name", &Device::name),
                              field("endpoint_id", &Device::endpoint_id));
}

// The reply of GET /v1/me.
struct Me {
  User user;
  DeviceId device_id;  // the PC of the session
  std::vector<Device> devices;
  bool totp = false;
  std::int64_t totp_backups_left = 0;
};
constexpr auto json_record(const Me*) {
  return json::record<Me>("Me", field("user", &Me::user), field("device_id", &Me::device_id),
                          field("devices", &Me::devices), field("totp", &Me::totp).defaulted(),
                          field("totp_backups_left", &Me::totp_backups_left).defaulted());
}

struct Member {
  User user;
  WorkspaceRole role = WorkspaceRole::owner;
  std::vector<Device> devices;
  std::optional<RoleId> role_id;
  bool creator = false;
};
constexpr auto json_record(const Member*) {
  return json::record<Member>("Member", field("user", &Member::user), field("role", &Member::role),
                              field("devices", &Member::devices),
                              field("role_id", &Member::role_id).defaulted(),
                              field("creator", &Member::creator).defaulted());
}

struct KeyDevice {
  DeviceId device_id;
  std::string name;
  std::optional<std::string> public_key;
  bool has_copy = false;
};
constexpr auto json_record(const KeyDevice*) {
  return json::record<KeyDevice>(
      "KeyDevice", field("device_id", &KeyDevice::device_id), field("name", &KeyDevice::name),
      field("public_key", &KeyDevice::public_key), field("has_copy", &KeyDevice::has_copy));
}

// The reply of GET /v1/me/keys; key material stays as the service keeps it.
struct MyKeys {
  std::optional<std::string> public_key;
  std::optional<std::string> my_copy;
  std::optional<std::string> recovery;
  std::vector<KeyDevice> devices;
};
constexpr auto json_record(const MyKeys*) {
  return json::record<MyKeys>(
      "MyKeys", field("public_key", &MyKeys::public_key), field("my_copy", &MyKeys::my_copy),
      field("recovery", &MyKeys::recovery), field("devices", &MyKeys::devices));
}

struct KeyMember {
  UserId user_id;
  std::string email;
  WorkspaceRole role = WorkspaceRole::owner;
  std::optional<std::string> public_key;
  std::vector<std::int64_t> epochs;
  std::optional<std::string> proof;
  bool email_invite = false;
  std::optional<std::string> invite_proof;
};
constexpr auto json_record(const KeyMember*) {
  return json::record<KeyMember>(
      "KeyMember", field("user_id", &KeyMember::user_id), field("email", &KeyMember::email),
      field("role", &KeyMember::role), field("public_key", &KeyMember::public_key),
      field("epochs", &KeyMember::epochs), field("proof", &KeyMember::proof),
      field("email_invite", &KeyMember::email_invite).defaulted(),
      field("invite_proof", &KeyMember::invite_proof).defaulted());
}

// An epoch and the workspace key of that epoch sealed for this user.
using SealedEpochKey = std::pair<std::int64_t, std::string>;

// The reply of GET /v1/workspaces/{ws}/keys.
struct WsKeys {
  std::int64_t epoch = 0;
  std::vector<SealedEpochKey> mine;
  std::vector<KeyMember> members;
};
constexpr auto json_record(const WsKeys*) {
  return json::record<WsKeys>("WsKeys", field("epoch", &WsKeys::epoch),
                              field("mine", &WsKeys::mine),
                              field("members", &WsKeys::members).defaulted());
}

// The reply of GET /v1/me/delete: per workspace deleted with the account, its sealed name and how
// many other people are in it; `workspace_ids` follows the same order (its length is not checked).
struct DeletePreview {
  std::vector<std::pair<std::string, std::int64_t>> workspaces;
  std::vector<WorkspaceId> workspace_ids;
};
constexpr auto json_record(const DeletePreview*) {
  return json::record<DeletePreview>(
      "DeletePreview", field("workspaces", &DeletePreview::workspaces),
      field("workspace_ids", &DeletePreview::workspace_ids).defaulted());
}

// The reply of POST /v1/me/delete.
struct AccountDeleted {
  std::uint64_t workspaces = 0;
  std::uint64_t notes_kept = 0;
};
constexpr auto json_record(const AccountDeleted*) {
  return json::record<AccountDeleted>("AccountDeleted",
                                      field("workspaces", &AccountDeleted::workspaces),
                                      field("notes_kept", &AccountDeleted::notes_kept));
}

// --- per-user documents, large documents, two-factor, invitations
// ----------------------------------

struct UserDoc {
  std::string name;
  std::string body;  // sealed
  DeviceId device_id;
  std::int64_t updated_at = 0;
};
constexpr auto json_record(const UserDoc*) {
  return json::record<UserDoc>(
      "UserDoc", field("name", &UserDoc::name), field("body", &UserDoc::body),
      field("device_id", &UserDoc::device_id), field("updated_at", &UserDoc::updated_at));
}

// A large workspace document without its body, which is fetched by id.
struct HeavyDoc {
  std::string id;
  DeviceId device_id;
  std::optional<std::string> scope;
  std::int64_t version = 0;
};
constexpr auto json_record(const HeavyDoc*) {
  return json::record<HeavyDoc>("HeavyDoc", field("id", &HeavyDoc::id),
                                field("device_id", &HeavyDoc::device_id),
                                field("scope", &HeavyDoc::scope).defaulted(),
                                field("version", &HeavyDoc::version).defaulted());
}

struct TotpSetup {
  std::string secret;
  std::string uri;  // the provisioning URI of the same secret
};
constexpr auto json_record(const TotpSetup*) {
  return json::record<TotpSetup>("TotpSetup", field("secret", &TotpSetup::secret),
                                 field("uri", &TotpSetup::uri));
}

// An invitation as the service issues it; handed to the page unchanged, null for what is absent.
struct Invite {
  std::string code;
  std::int64_t expires_at = 0;
  std::vector<std::string> scopes;
  std::optional<RoleId> role_id;
  std::optional<bool> registered;
};
constexpr auto json_record(const Invite*) {
  return json::record<Invite>(
      "Invite", field("code", &Invite::code), field("expires_at", &Invite::expires_at),
      field("scopes", &Invite::scopes).defaulted(), field("role_id", &Invite::role_id).defaulted(),
      field("registered", &Invite::registered).defaulted());
}

// --- small replies
// ---------------------------------------------------------------------------------

struct Health {
  bool ok = false;
  std::uint32_t api_version = 0;
};
constexpr auto json_record(const Health*) {
  return json::record<Health>("Health", field("ok", &Health::ok),
                              field("api_version", &Health::api_version));
}

struct AuthStarted {
  std::uint64_t expires_in_secs = 0;
};
constexpr auto json_record(const AuthStarted*) {
  return json::record<AuthStarted>("AuthStarted",
                                   field("expires_in_secs", &AuthStarted::expires_in_secs));
}

struct TotpOn {
  std::vector<std::string> backup_codes;
};
constexpr auto json_record(const TotpOn*) {
  return json::record<TotpOn>("TotpOn", field("backup_codes", &TotpOn::backup_codes));
}

struct Relays {
  std::vector<std::string> urls;
};
constexpr auto json_record(const Relays*) {
  return json::record<Relays>("Relays", field("urls", &Relays::urls));
}

struct Avatar {
  std::string mime;
  std::string data;  // base64, not checked here
};
constexpr auto json_record(const Avatar*) {
  return json::record<Avatar>("Avatar", field("mime", &Avatar::mime), field("data", &Avatar::data));
}

// An invitation addressed to the signed-in user.
struct PendingInvite {
  std::string id;
  WorkspaceId workspace_id;
  User from;
  std::int64_t expires_at = 0;
};
constexpr auto json_record(const PendingInvite*) {
  return json::record<PendingInvite>("PendingInvite", field("id", &PendingInvite::id),
                                     field("workspace_id", &PendingInvite::workspace_id),
                                     field("from", &PendingInvite::from),
                                     field("expires_at", &PendingInvite::expires_at));
}

// An invitation sent from a workspace.
struct SentInvite {
  std::string id;
  std::string email;
  std::int64_t expires_at = 0;
  bool registered = false;  // the address has an account, which sees the invitation in the app
};
constexpr auto json_record(const SentInvite*) {
  return json::record<SentInvite>(
      "SentInvite", field("id", &SentInvite::id), field("email", &SentInvite::email),
      field("expires_at", &SentInvite::expires_at), field("registered", &SentInvite::registered));
}

// One answer of the change feed; `boot` and `seq` go back with the next poll.
struct Changes {
  std::string boot;
  std::uint64_t seq = 0;
  std::vector<WorkspaceId> workspaces;
  bool mine = false;
};
constexpr auto json_record(const Changes*) {
  return json::record<Changes>(
      "Changes", field("boot", &Changes::boot), field("seq", &Changes::seq),
      field("workspaces", &Changes::workspaces), field("mine", &Changes::mine).defaulted());
}

// The reply of POST /v1/auth/verify. The backup codes go to the page and are never stored.
struct Session {
  std::string token;
  User user;
  DeviceId device_id;
  std::vector<std::string> backup_codes;
};
constexpr auto json_record(const Session*) {
  return json::record<Session>("Session", field("token", &Session::token),
                               field("user", &Session::user),
                               field("device_id", &Session::device_id),
                               field("backup_codes", &Session::backup_codes).defaulted());
}

// --- request bodies
// --------------------------------------------------------------------------------

// POST /v1/auth/start.
struct AuthStartBody {
  std::string email;
};
constexpr auto json_record(const AuthStartBody*) {
  return json::record<AuthStartBody>("AuthStartBody", field("email", &AuthStartBody::email));
}

// POST /v1/auth/verify; "totp" is left out when there is no two-factor code.
struct VerifyBody {
  std::string email;
  std::string code;
  std::string device_name;
  std::string endpoint_id;
  std::optional<std::string> totp;
};
constexpr auto json_record(const VerifyBody*) {
  return json::record<VerifyBody>("VerifyBody", field("email", &VerifyBody::email),
                                  field("code", &VerifyBody::code),
                                  field("device_name", &VerifyBody::device_name),
                                  field("endpoint_id", &VerifyBody::endpoint_id),
                                  field("totp", &VerifyBody::totp).skip_if_none());
}

// POST /v1/workspaces/{ws}/invites. An invitation by code sends only `scopes` and `role_id`.
struct InviteBody {
  std::vector<std::string> scopes;
  std::optional<RoleId> role_id;  // written as null when no role is given
  std::optional<std::string> email;
  std::optional<std::string> proof;
};
constexpr auto json_record(const InviteBody*) {
  return json::record<InviteBody>("InviteBody", field("scopes", &InviteBody::scopes),
                                  field("role_id", &InviteBody::role_id),
                                  field("email", &InviteBody::email).skip_if_none(),
                                  field("proof", &InviteBody::proof).skip_if_none());
}

// POST /v1/workspaces/{ws}/roles and PUT /v1/workspaces/{ws}/roles/{id}; the reply is a PermRole.
struct RoleBody {
  std::string name;
  std::uint32_t perms = 0;
};
constexpr auto json_record(const RoleBody*) {
  return json::record<RoleBody>("RoleBody", field("name", &RoleBody::name),
                                field("perms", &RoleBody::perms));
}

// PUT /v1/workspaces/{ws}/access/grants.
struct GrantBody {
  UserId user_id;
  std::string scope;
  bool allowed = false;
};
constexpr auto json_record(const GrantBody*) {
  return json::record<GrantBody>("GrantBody", field("user_id", &GrantBody::user_id),
                                 field("scope", &GrantBody::scope),
                                 field("allowed", &GrantBody::allowed));
}

// PUT /v1/workspaces/{ws}/access/parents; no parent is written as null.
struct ParentBody {
  std::string scope;
  std::optional<std::string> parent;
};
constexpr auto json_record(const ParentBody*) {
  return json::record<ParentBody>("ParentBody", field("scope", &ParentBody::scope),
                                  field("parent", &ParentBody::parent));
}

// PUT /v1/me/keys.
struct MyKeysBody {
  std::string public_key;
  std::string recovery;
  std::string my_copy;
  bool reset = false;
};
constexpr auto json_record(const MyKeysBody*) {
  return json::record<MyKeysBody>("MyKeysBody", field("public_key", &MyKeysBody::public_key),
                                  field("recovery", &MyKeysBody::recovery),
                                  field("my_copy", &MyKeysBody::my_copy),
                                  field("reset", &MyKeysBody::reset));
}

// PUT /v1/workspaces/{ws}/keys.
struct WsKeysBody {
  std::int64_t epoch = 0;
  std::vector<SealedEpochKey> copies;
  bool make_current = false;
};
constexpr auto json_record(const WsKeysBody*) {
  return json::record<WsKeysBody>("WsKeysBody", field("epoch", &WsKeysBody::epoch),
                                  field("copies", &WsKeysBody::copies),
                                  field("make_current", &WsKeysBody::make_current));
}

// POST /v1/workspaces and PUT /v1/workspaces/{ws}.
struct NameBody {
  std::string name;
};
constexpr auto json_record(const NameBody*) {
  return json::record<NameBody>("NameBody", field("name", &NameBody::name));
}

// PUT /v1/me/keys/recovery and PUT /v1/me/devices/{device}/copy: one sealed text.
struct SealedBody {
  std::string body;
};
constexpr auto json_record(const SealedBody*) {
  return json::record<SealedBody>("SealedBody", field("body", &SealedBody::body));
}

// --- readers and writers
// --------------------------------------------------------------------------

// One workspace from a reply (create, rename, join).
json::ReadResult<Workspace> parse_workspace(std::string_view text);

// The page's shape of a workspace: id, name, role, owner_email; the list form is an array of them.
void write_workspace_rows(json::Writer& w, const Workspace& workspace);
void write_workspace_rows(json::Writer& w, const std::vector<Workspace>& workspaces);

// The key `role` and the role's text, as one field of an object being written.
void write_role_field(json::Writer& w, WorkspaceRole role);

// id and email, then name and avatar only when present.
void write_user(json::Writer& w, const User& user);

void write_perm_role(json::Writer& w, const PermRole& role);

}  // namespace montaro::server
