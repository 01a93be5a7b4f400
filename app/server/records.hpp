#pragma once
// The records the Montaro service sends and is sent, declared once as data. Replies are read with
// json::read_text<T> (a list with json::read_text<std::vector<T>>), bodies written with
// json::to_json.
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

#include "app/server/ids.hpp"
#include "app/server/scope.hpp"
#include "json/records.hpp"

namespace montaro::server {

// Roles, grants and overrides.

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
  return json::record<MemberRole>("MemberRole", json::field("user_id", &MemberRole::user_id),
                                  json::field("role_id", &MemberRole::role_id));
}

// Who may download at one scope key.
struct Downloaders {
  std::string scope;
  std::vector<UserId> users;
};
constexpr auto json_record(const Downloaders*) {
  return json::record<Downloaders>("Downloaders", json::field("scope", &Downloaders::scope),
                                   json::field("users", &Downloaders::users));
}

// One edge of the scope tree: `scope` sits in `parent`.
struct ScopeParent {
  std::string scope;
  std::string parent;
};
constexpr auto json_record(const ScopeParent*) {
  return json::record<ScopeParent>("ScopeParent", json::field("scope", &ScopeParent::scope),
                                   json::field("parent", &ScopeParent::parent));
}

struct Grant {
  UserId user_id;
  std::string scope;
};
constexpr auto json_record(const Grant*) {
  return json::record<Grant>("Grant", json::field("user_id", &Grant::user_id),
                             json::field("scope", &Grant::scope));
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
  return json::record<Override>(
      "Override", json::field("scope", &Override::scope),
      json::field("role_id", &Override::role_id), json::field("user_id", &Override::user_id),
      json::field("allow", &Override::allow), json::field("deny", &Override::deny));
}

// Workspaces, people, role definitions, documents.

struct Workspace {
  WorkspaceId id;
  std::string name;  // sealed as the service sends it; opened where the command has opened it
  WorkspaceRole role = WorkspaceRole::owner;
  std::string owner_email;
};
constexpr auto json_record(const Workspace*) {
  return json::record<Workspace>("Workspace", json::field("id", &Workspace::id),
                                 json::field("name", &Workspace::name),
                                 json::field("role", &Workspace::role),
                                 json::field("owner_email", &Workspace::owner_email).defaulted());
}

struct User {
  UserId id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};
constexpr auto json_record(const User*) {
  return json::record<User>("User", json::field("id", &User::id),
                            json::field("email", &User::email),
                            json::field("name", &User::name).defaulted().skip_if_none(),
                            json::field("avatar", &User::avatar).defaulted().skip_if_none());
}

// A role definition of a workspace; `perms` holds the permission bits.
struct PermRole {
  RoleId id;
  std::string name;
  std::uint32_t perms = 0;
};
constexpr auto json_record(const PermRole*) {
  return json::record<PermRole>("PermRole", json::field("id", &PermRole::id),
                                json::field("name", &PermRole::name),
                                json::field("perms", &PermRole::perms));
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
  return json::record<Doc>(
      "Doc", json::field("id", &Doc::id), json::field("device_id", &Doc::device_id),
      json::field("version", &Doc::version), json::field("updated_at", &Doc::updated_at),
      json::field("body", &Doc::body), json::field("scope", &Doc::scope).defaulted());
}

// The access list.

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
  return json::record<AccessList>("AccessList", json::field("grants", &AccessList::grants),
                                  json::field("parents", &AccessList::parents),
                                  json::field("roles", &AccessList::roles).defaulted(),
                                  json::field("members", &AccessList::members).defaulted(),
                                  json::field("overrides", &AccessList::overrides).defaulted(),
                                  json::field("owner_id", &AccessList::owner_id).defaulted(),
                                  json::field("downloaders", &AccessList::downloaders).defaulted());
}

// Devices, members and keys.

struct Device {
  DeviceId id;
  std::string name;
  std::string endpoint_id;
};
constexpr auto json_record(const Device*) {
  return json::record<Device>("Device", json::field("id", &Device::id),
                              json::field("name", &Device::name),
                              json::field("endpoint_id", &Device::endpoint_id));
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
  return json::record<Me>(
      "Me", json::field("user", &Me::user), json::field("device_id", &Me::device_id),
      json::field("devices", &Me::devices), json::field("totp", &Me::totp).defaulted(),
      json::field("totp_backups_left", &Me::totp_backups_left).defaulted());
}

struct Member {
  User user;
  WorkspaceRole role = WorkspaceRole::owner;
  std::vector<Device> devices;
  std::optional<RoleId> role_id;
  bool creator = false;
};
constexpr auto json_record(const Member*) {
  return json::record<Member>("Member", json::field("user", &Member::user),
                              json::field("role", &Member::role),
                              json::field("devices", &Member::devices),
                              json::field("role_id", &Member::role_id).defaulted(),
                              json::field("creator", &Member::creator).defaulted());
}

struct KeyDevice {
  DeviceId device_id;
  std::string name;
  std::optional<std::string> public_key;
  bool has_copy = false;
};
constexpr auto json_record(const KeyDevice*) {
  return json::record<KeyDevice>("KeyDevice", json::field("device_id", &KeyDevice::device_id),
                                 json::field("name", &KeyDevice::name),
                                 json::field("public_key", &KeyDevice::public_key),
                                 json::field("has_copy", &KeyDevice::has_copy));
}

// The reply of GET /v1/me/keys; key material stays as the service keeps it.
struct MyKeys {
  std::optional<std::string> public_key;
  std::optional<std::string> my_copy;
  std::optional<std::string> recovery;
  std::vector<KeyDevice> devices;
};
constexpr auto json_record(const MyKeys*) {
  return json::record<MyKeys>("MyKeys", json::field("public_key", &MyKeys::public_key),
                              json::field("my_copy", &MyKeys::my_copy),
                              json::field("recovery", &MyKeys::recovery),
                              json::field("devices", &MyKeys::devices));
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
      "KeyMember", json::field("user_id", &KeyMember::user_id),
      json::field("email", &KeyMember::email), json::field("role", &KeyMember::role),
      json::field("public_key", &KeyMember::public_key), json::field("epochs", &KeyMember::epochs),
      json::field("proof", &KeyMember::proof),
      json::field("email_invite", &KeyMember::email_invite).defaulted(),
      json::field("invite_proof", &KeyMember::invite_proof).defaulted());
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
  return json::record<WsKeys>("WsKeys", json::field("epoch", &WsKeys::epoch),
                              json::field("mine", &WsKeys::mine),
                              json::field("members", &WsKeys::members).defaulted());
}

// The reply of GET /v1/me/delete: per workspace deleted with the account, its sealed name and how
// many other people are in it; `workspace_ids` follows the same order (its length is not checked).
struct DeletePreview {
  std::vector<std::pair<std::string, std::int64_t>> workspaces;
  std::vector<WorkspaceId> workspace_ids;
};
constexpr auto json_record(const DeletePreview*) {
  return json::record<DeletePreview>(
      "DeletePreview", json::field("workspaces", &DeletePreview::workspaces),
      json::field("workspace_ids", &DeletePreview::workspace_ids).defaulted());
}

// The reply of POST /v1/me/delete.
struct AccountDeleted {
  std::uint64_t workspaces = 0;
  std::uint64_t notes_kept = 0;
};
constexpr auto json_record(const AccountDeleted*) {
  return json::record<AccountDeleted>("AccountDeleted",
                                      json::field("workspaces", &AccountDeleted::workspaces),
                                      json::field("notes_kept", &AccountDeleted::notes_kept));
}

// Per-user documents, large documents, two-factor, invitations.

struct UserDoc {
  std::string name;
  std::string body;  // sealed
  DeviceId device_id;
  std::int64_t updated_at = 0;
};
constexpr auto json_record(const UserDoc*) {
  return json::record<UserDoc>("UserDoc", json::field("name", &UserDoc::name),
                               json::field("body", &UserDoc::body),
                               json::field("device_id", &UserDoc::device_id),
                               json::field("updated_at", &UserDoc::updated_at));
}

// A large workspace document without its body, which is fetched by id.
struct HeavyDoc {
  std::string id;
  DeviceId device_id;
  std::optional<std::string> scope;
  std::int64_t version = 0;
};
constexpr auto json_record(const HeavyDoc*) {
  return json::record<HeavyDoc>("HeavyDoc", json::field("id", &HeavyDoc::id),
                                json::field("device_id", &HeavyDoc::device_id),
                                json::field("scope", &HeavyDoc::scope).defaulted(),
                                json::field("version", &HeavyDoc::version).defaulted());
}

struct TotpSetup {
  std::string secret;
  std::string uri;  // the provisioning URI of the same secret
};
constexpr auto json_record(const TotpSetup*) {
  return json::record<TotpSetup>("TotpSetup", json::field("secret", &TotpSetup::secret),
                                 json::field("uri", &TotpSetup::uri));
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
  return json::record<Invite>("Invite", json::field("code", &Invite::code),
                              json::field("expires_at", &Invite::expires_at),
                              json::field("scopes", &Invite::scopes).defaulted(),
                              json::field("role_id", &Invite::role_id).defaulted(),
                              json::field("registered", &Invite::registered).defaulted());
}

// Small replies.

struct Health {
  bool ok = false;
  std::uint32_t api_version = 0;
};
constexpr auto json_record(const Health*) {
  return json::record<Health>("Health", json::field("ok", &Health::ok),
                              json::field("api_version", &Health::api_version));
}

struct AuthStarted {
  std::uint64_t expires_in_secs = 0;
};
constexpr auto json_record(const AuthStarted*) {
  return json::record<AuthStarted>("AuthStarted",
                                   json::field("expires_in_secs", &AuthStarted::expires_in_secs));
}

struct TotpOn {
  std::vector<std::string> backup_codes;
};
constexpr auto json_record(const TotpOn*) {
  return json::record<TotpOn>("TotpOn", json::field("backup_codes", &TotpOn::backup_codes));
}

struct Relays {
  std::vector<std::string> urls;
};
constexpr auto json_record(const Relays*) {
  return json::record<Relays>("Relays", json::field("urls", &Relays::urls));
}

struct Avatar {
  std::string mime;
  std::string data;  // base64, not checked here
};
constexpr auto json_record(const Avatar*) {
  return json::record<Avatar>("Avatar", json::field("mime", &Avatar::mime),
                              json::field("data", &Avatar::data));
}

// An invitation addressed to the signed-in user.
struct PendingInvite {
  std::string id;
  WorkspaceId workspace_id;
  User from;
  std::int64_t expires_at = 0;
};
constexpr auto json_record(const PendingInvite*) {
  return json::record<PendingInvite>("PendingInvite", json::field("id", &PendingInvite::id),
                                     json::field("workspace_id", &PendingInvite::workspace_id),
                                     json::field("from", &PendingInvite::from),
                                     json::field("expires_at", &PendingInvite::expires_at));
}

// An invitation sent from a workspace.
struct SentInvite {
  std::string id;
  std::string email;
  std::int64_t expires_at = 0;
  bool registered = false;  // the address has an account, which sees the invitation in the app
};
constexpr auto json_record(const SentInvite*) {
  return json::record<SentInvite>("SentInvite", json::field("id", &SentInvite::id),
                                  json::field("email", &SentInvite::email),
                                  json::field("expires_at", &SentInvite::expires_at),
                                  json::field("registered", &SentInvite::registered));
}

// One answer of the change feed; `boot` and `seq` go back with the next poll.
struct Changes {
  std::string boot;
  std::uint64_t seq = 0;
  std::vector<WorkspaceId> workspaces;
  bool mine = false;
};
constexpr auto json_record(const Changes*) {
  return json::record<Changes>("Changes", json::field("boot", &Changes::boot),
                               json::field("seq", &Changes::seq),
                               json::field("workspaces", &Changes::workspaces),
                               json::field("mine", &Changes::mine).defaulted());
}

// The reply of POST /v1/auth/verify. The backup codes go to the page and are never stored.
struct Session {
  std::string token;
  User user;
  DeviceId device_id;
  std::vector<std::string> backup_codes;
};
constexpr auto json_record(const Session*) {
  return json::record<Session>("Session", json::field("token", &Session::token),
                               json::field("user", &Session::user),
                               json::field("device_id", &Session::device_id),
                               json::field("backup_codes", &Session::backup_codes).defaulted());
}

// Request bodies.

// POST /v1/auth/start.
struct AuthStartBody {
  std::string email;
};
constexpr auto json_record(const AuthStartBody*) {
  return json::record<AuthStartBody>("AuthStartBody", json::field("email", &AuthStartBody::email));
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
  return json::record<VerifyBody>("VerifyBody", json::field("email", &VerifyBody::email),
                                  json::field("code", &VerifyBody::code),
                                  json::field("device_name", &VerifyBody::device_name),
                                  json::field("endpoint_id", &VerifyBody::endpoint_id),
                                  json::field("totp", &VerifyBody::totp).skip_if_none());
}

// POST /v1/workspaces/{ws}/invites. An invitation by code sends only `scopes` and `role_id`.
struct InviteBody {
  std::vector<std::string> scopes;
  std::optional<RoleId> role_id;  // written as null when no role is given
  std::optional<std::string> email;
  std::optional<std::string> proof;
};
constexpr auto json_record(const InviteBody*) {
  return json::record<InviteBody>("InviteBody", json::field("scopes", &InviteBody::scopes),
                                  json::field("role_id", &InviteBody::role_id),
                                  json::field("email", &InviteBody::email).skip_if_none(),
                                  json::field("proof", &InviteBody::proof).skip_if_none());
}

using NewInvite = InviteBody;

// POST /v1/workspaces/{ws}/roles and PUT /v1/workspaces/{ws}/roles/{id}; the reply is a PermRole.
struct RoleBody {
  std::string name;
  std::uint32_t perms = 0;
};
constexpr auto json_record(const RoleBody*) {
  return json::record<RoleBody>("RoleBody", json::field("name", &RoleBody::name),
                                json::field("perms", &RoleBody::perms));
}

// PUT /v1/workspaces/{ws}/access/grants.
struct GrantBody {
  UserId user_id;
  std::string scope;
  bool allowed = false;
};
constexpr auto json_record(const GrantBody*) {
  return json::record<GrantBody>("GrantBody", json::field("user_id", &GrantBody::user_id),
                                 json::field("scope", &GrantBody::scope),
                                 json::field("allowed", &GrantBody::allowed));
}

// PUT /v1/workspaces/{ws}/access/parents; no parent is written as null.
struct ParentBody {
  std::string scope;
  std::optional<std::string> parent;
};
constexpr auto json_record(const ParentBody*) {
  return json::record<ParentBody>("ParentBody", json::field("scope", &ParentBody::scope),
                                  json::field("parent", &ParentBody::parent));
}

// PUT /v1/me/keys.
struct MyKeysBody {
  std::string public_key;
  std::string recovery;
  std::string my_copy;
  bool reset = false;
};
constexpr auto json_record(const MyKeysBody*) {
  return json::record<MyKeysBody>("MyKeysBody", json::field("public_key", &MyKeysBody::public_key),
                                  json::field("recovery", &MyKeysBody::recovery),
                                  json::field("my_copy", &MyKeysBody::my_copy),
                                  json::field("reset", &MyKeysBody::reset));
}

using MyKeysUpload = MyKeysBody;

// PUT /v1/workspaces/{ws}/keys.
struct WsKeysBody {
  std::int64_t epoch = 0;
  std::vector<SealedEpochKey> copies;
  bool make_current = false;
};
constexpr auto json_record(const WsKeysBody*) {
  return json::record<WsKeysBody>("WsKeysBody", json::field("epoch", &WsKeysBody::epoch),
                                  json::field("copies", &WsKeysBody::copies),
                                  json::field("make_current", &WsKeysBody::make_current));
}

using WsKeysUpload = WsKeysBody;

// POST /v1/workspaces and PUT /v1/workspaces/{ws}.
struct NameBody {
  std::string name;
};
constexpr auto json_record(const NameBody*) {
  return json::record<NameBody>("NameBody", json::field("name", &NameBody::name));
}

// PUT /v1/me/keys/recovery and PUT /v1/me/devices/{device}/copy: one sealed text.
struct SealedBody {
  std::string body;
};
constexpr auto json_record(const SealedBody*) {
  return json::record<SealedBody>("SealedBody", json::field("body", &SealedBody::body));
}

}  // namespace montaro::server
