#pragma once
// What the service keeps: accounts, e-mailed codes, two-factor state, devices, sessions,
// workspaces with their members, invites and documents, per-user documents, in one
// SQLite file. Tokens and codes are kept only as SHA-256 hashes. A failed statement throws `Fault`.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "service/fault.hpp"
#include "sqlite/db.hpp"

namespace montaro::service {

struct UserId {
  std::int64_t value = 0;
  auto operator<=>(const UserId&) const = default;
};

struct DeviceId {
  std::int64_t value = 0;
  auto operator<=>(const DeviceId&) const = default;
};

struct User {
  UserId id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
  std::optional<std::string> totp_secret;   // base32; present exactly when two-factor is on
  std::optional<std::string> totp_pending;  // a set-up started and not yet confirmed
  std::int64_t totp_last_step = -1;         // the newest time step a code was accepted for
};

struct Device {
  DeviceId id;
  std::string name;
  std::string endpoint_id;
};

struct EmailCode {
  std::string code_hash;
  std::int64_t expires_at = 0;
};

struct WorkspaceId {
  std::int64_t value = 0;
  auto operator<=>(const WorkspaceId&) const = default;
};

// A workspace as one member sees it.
struct WorkspaceView {
  WorkspaceId id;
  std::string name;
  std::string role;  // "owner" or "editor"
  std::string owner_email;
};

struct MemberView {
  User user;
  std::string role;
  std::optional<std::int64_t> role_id;
  bool creator = false;
};

// A workspace document as stored: the body exactly as a member's PC sent it.
struct DocRow {
  std::string id;
  DeviceId device;  // the PC whose session wrote it
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  std::string body;
  std::optional<std::string> scope;
};

// A document of one user alone.
struct UserDocRow {
  std::string name;
  std::string body;
  DeviceId device;
  std::int64_t updated_at = 0;
};

struct SessionOwner {
  UserId user;
  DeviceId device;
};

// Things counted per e-mail address for rate limits.
enum class Tally {
  code_request,  // a sign-in code was sent
  wrong_code,    // a wrong e-mail, two-factor or backup code was given
};

class Store {
 public:
  // Opens or creates the database in the folder and brings its tables up to date.
  static base::Result<Store> open(const std::filesystem::path& file);

  sqlite::Db& db() { return db_; }

  void put_email_code(const std::string& email, const std::string& code_hash,
                      std::int64_t expires_at);
  std::optional<EmailCode> email_code(const std::string& email);
  void delete_email_code(const std::string& email);

  void tally(Tally what, const std::string& email, std::int64_t at);
  // How many were counted after `since`.
  int tally_since(Tally what, const std::string& email, std::int64_t since);
  // When the n-th newest one was counted (1: the newest), or none when fewer were.
  std::optional<std::int64_t> tally_time(Tally what, const std::string& email, int n);
  void clear_tally(Tally what, const std::string& email);

  std::optional<User> user_by_email(const std::string& email);
  User user(UserId id);
  User create_user(const std::string& email);

  void set_totp_pending(UserId id, const std::optional<std::string>& secret);
  // Switches two-factor on with the secret, replacing any earlier one and all backup codes.
  void turn_totp_on(UserId id, const std::string& secret, std::int64_t step,
                    const std::vector<std::string>& backup_hashes);
  void set_totp_last_step(UserId id, std::int64_t step);
  // Removes the backup code with this hash; false when the account has none such.
  bool use_backup_code(UserId id, const std::string& code_hash);
  std::int64_t backup_codes_left(UserId id);

  // The account's device for this endpoint id (renamed to `name`), or a new one.
  DeviceId device_for_sign_in(UserId user, const std::string& name, const std::string& endpoint_id);
  std::vector<Device> devices(UserId user);
  // Whose PC the device is; none for a device that is gone.
  std::optional<UserId> device_user(DeviceId device);
  // Removes the device and every session on it; false when the account has no such device.
  bool delete_device(UserId user, DeviceId device);

  WorkspaceId create_workspace(UserId creator, const std::string& name);
  // The workspaces the user belongs to, oldest first.
  std::vector<WorkspaceView> workspaces(UserId user);
  // The workspace as the user sees it; none when the user is no member.
  std::optional<WorkspaceView> workspace(UserId user, WorkspaceId id);
  std::vector<MemberView> members(WorkspaceId id);
  void add_member(WorkspaceId id, UserId user, const std::optional<std::int64_t>& role_id);

  void add_invite(const std::string& code, WorkspaceId id, const std::optional<std::int64_t>& role_id,
                  std::int64_t expires_at);
  struct InviteRow {
    WorkspaceId workspace;
    std::optional<std::int64_t> role_id;
    std::int64_t expires_at = 0;
  };
  std::optional<InviteRow> invite(const std::string& code);

  // Workspace documents in id order; the heads only carry no body.
  std::vector<DocRow> docs(WorkspaceId workspace);
  std::vector<DocRow> doc_heads(WorkspaceId workspace, const std::string& id_prefix);
  std::optional<DocRow> doc(WorkspaceId workspace, const std::string& id);
  // Stores the document whole under a version its id never had, also before a deletion: one
  // above the highest it was given (1 for an id never written).
  DocRow put_doc(WorkspaceId workspace, const std::string& id, DeviceId writer, std::int64_t now,
                 const std::string& body, const std::optional<std::string>& scope);
  // False when there was none.
  bool delete_doc(WorkspaceId workspace, const std::string& id);

  std::optional<UserDocRow> user_doc(UserId user, const std::string& name);
  UserDocRow put_user_doc(UserId user, const std::string& name, DeviceId writer, std::int64_t now,
                          const std::string& body);

  void end_device_sessions(DeviceId device);
  void add_session(const std::string& token_hash, SessionOwner owner, std::int64_t now);
  std::optional<SessionOwner> session(const std::string& token_hash);
  void delete_session(const std::string& token_hash);

 private:
  explicit Store(sqlite::Db db) : db_(std::move(db)) {}
  sqlite::Db db_;
};

}  // namespace montaro::service
