// End-to-end key material: the account's user key with its per-PC copies and recovery backup,
// each PC's device key, workspace keys by epoch and join proofs. Every text is kept exactly as the
// client sent it; the service can open none of them.

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Key texts are short; sealed copies and backups carry some framing around 32 bytes.
constexpr std::size_t k_max_key_text = 4096;

// A missing user row and a NULL public_key both come back as false. put_my_keys refuses on true
// unless it is a reset, while put_recovery and put_device_copy refuse on false.
bool has_user_key(sqlite::Db& db, UserId user) {
  auto row =
      or_fault(db.query("SELECT public_key IS NOT NULL FROM users WHERE id = ?1", user.value));
  return or_fault(row.step()) && or_fault(row.column_int(0)) != 0;
}

// The account's device of the path's fourth segment.
Checked<DeviceId> own_device(Context& context, const Request& request, const Caller& caller) {
  // For /v1/me/devices/7/key the segments count from zero, so index 3 holds "7".
  auto id = parse_id(request.segments.at(3));
  if (id) {
    // Searching only the caller's own devices is what keeps one account from naming another's PC.
    // A malformed id, an unknown one and one of another account all end in the same 404.
    for (const Device& device : context.store.devices(caller.user)) {
      if (device.id.value == *id) return device.id;
    }
  }
  return refuse(404, "not_found", "There is no such PC on this account.");
}

// 0 stands for a workspace that has no key epoch yet, and also for a missing row. Real epochs
// therefore start at 1.
std::int64_t current_epoch(sqlite::Db& db, WorkspaceId workspace) {
  auto row = or_fault(db.query("SELECT epoch FROM workspaces WHERE id = ?1", workspace.value));
  return or_fault(row.step()) ? or_fault(row.column_int(0)) : 0;
}

// One entry of an upload, as parsed. The user id is still unchecked here; put_workspace_keys tests
// membership before it stores anything.
struct Copy {
  std::int64_t user = 0;
  std::string sealed;
};

// Takes the whole list or refuses it: [[7, "abc"]] gives one Copy for user 7, and one malformed
// pair fails the request. An empty list is valid and gives no copies. Duplicate users are kept in
// the order sent.
Checked<std::vector<Copy>> read_copies(const json& object) {
  auto found = object.find("copies");
  if (found == object.end()) return refuse(400, "bad_request", "missing field `copies`");
  const auto bad = [] {
    return refuse(400, "bad_request", "`copies` must be a list of [user id, sealed key] pairs.");
  };
  if (!found->is_array()) return bad();
  std::vector<Copy> copies;
  for (const json& pair : *found) {
    // The order of these tests matters: the size has to be known to be 2 before pair[0] and
    // pair[1] are read, because indexing a const json array past its end is undefined.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_string()) {
      return bad();
    }
    // Runs after the string test above, since get_ref throws on another type. The limit counts
    // bytes, and a text of exactly 4096 still passes.
    if (pair[1].get_ref<const std::string&>().size() > k_max_key_text) return bad();
    copies.push_back({pair[0].get<std::int64_t>(), pair[1].get<std::string>()});
  }
  return copies;
}

}  // namespace

// Gives the calling PC all it needs to know about the account's user key: the public half, the
// recovery backup, its own sealed copy and the state of each PC.
Answer get_my_keys(Context& context, const Request&, const Caller& caller) {
  sqlite::Db& db = context.store.db();
  auto user =
      or_fault(db.query("SELECT public_key, recovery FROM users WHERE id = ?1", caller.user.value));
  if (!or_fault(user.step())) {
    return refuse(401, "signed_out", "You were signed out. Please sign in again.");
  }
  json devices = json::array();
  // Stays empty, and is sent as null, until a device row with the caller's id turns up holding a
  // copy.
  std::optional<std::string> my_copy;
  auto rows = or_fault(
      db.query("SELECT id, name, public_key, key_copy FROM devices WHERE user_id = ?1 ORDER BY id",
               caller.user.value));
  while (or_fault(rows.step())) {
    const std::int64_t id = or_fault(rows.column_int(0));
    std::optional<std::string> copy = or_fault(rows.column_optional_text(3));
    // A sealed copy is returned only to the PC it belongs to; the other PCs show up with just the
    // has_copy flag.
    if (id == caller.device.value) my_copy = copy;
    devices.push_back(json{{"device_id", id},
                           {"name", or_fault(rows.column_text(1))},
                           {"has_copy", copy.has_value()},
                           {"public_key", or_null(or_fault(rows.column_optional_text(2)))}});
  }
  return json{{"public_key", or_null(or_fault(user.column_optional_text(0)))},
              {"recovery", or_null(or_fault(user.column_optional_text(1)))},
              {"my_copy", or_null(my_copy)},
              {"devices", std::move(devices)}};
}

// Sets the first user key, or replaces the present one when reset is true. All four fields are
// read before the first write, so a malformed body changes nothing.
Answer put_my_keys(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto public_key, text_field(*body, "public_key", k_max_key_text));
  MONTARO_TRY(auto recovery, text_field(*body, "recovery", k_max_key_text));
  MONTARO_TRY(auto my_copy, text_field(*body, "my_copy", k_max_key_text));
  MONTARO_TRY(auto reset, bool_field(*body, "reset"));
  sqlite::Db& db = context.store.db();
  // A second PC registering "the first" user key would lock every other PC out.
  if (!reset && has_user_key(db, caller.user)) {
    return refuse(409, "key_exists", "This account already has a user key.");
  }
  // The devices' own public keys are left alone, so after a reset the other PCs can get a new copy
  // through put_device_copy without registering again.
  or_fault(db.run("UPDATE users SET public_key = ?2, recovery = ?3 WHERE id = ?1",
                  caller.user.value, public_key, recovery));
  // Copies of an older user key are of no use to any PC: only this PC's new copy stays.
  or_fault(db.run("UPDATE devices SET key_copy = NULL WHERE user_id = ?1", caller.user.value));
  // Has to follow the statement that clears the copies: that one covers this PC's row too and
  // would wipe the new copy if it ran second.
  or_fault(db.run("UPDATE devices SET key_copy = ?2 WHERE id = ?1", caller.device.value, my_copy));
  context.feed.note_mine(caller.user);
  return json::object();
}

// Replaces only the backup; the user key and the PCs' copies stay valid. Any signed-in PC of the
// account may do this, whether or not it holds a copy itself.
Answer put_recovery(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto backup, text_field(*body, "body", k_max_key_text));
  sqlite::Db& db = context.store.db();
  if (!has_user_key(db, caller.user)) {
    return refuse(409, "no_user_key", "This account has no user key yet.");
  }
  or_fault(db.run("UPDATE users SET recovery = ?2 WHERE id = ?1", caller.user.value, backup));
  context.feed.note_mine(caller.user);
  return json::object();
}

// Registers or changes the calling PC's key. With "dk-1" stored, sending "dk-1" again keeps the
// sealed copy, while "dk-2" sets it to NULL, because the CASE has no ELSE and compares against the
// value from before the update.
Answer put_device_key(Context& context, const Request& request, const Caller& caller) {
  // Looked up before the comparison below, so an id that isn't on the account gives 404, and 403
  // is left for another PC of the same account.
  MONTARO_TRY(auto device, own_device(context, request, caller));
  // A PC publishes only its own key: another PC's key is what approvals seal the user key to.
  if (device != caller.device) {
    return refuse(403, "forbidden", "A PC can only register its own key.");
  }
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto public_key, text_field(*body, "public_key", k_max_key_text));
  // A copy sealed to the previous key can't be opened with the new one.
  or_fault(context.store.db().run(
      "UPDATE devices SET key_copy = CASE WHEN public_key IS ?2 THEN key_copy END, "
      "public_key = ?2 WHERE id = ?1",
      device.value, public_key));
  context.feed.note_mine(caller.user);
  return json::object();
}

// Stores the user key sealed for one PC, which is how a PC of the account approves another. The
// account must have a user key and the target a device key, or there would be nothing to seal or
// nothing to seal it to. An earlier copy is overwritten.
Answer put_device_copy(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto device, own_device(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto copy, text_field(*body, "body", k_max_key_text));
  sqlite::Db& db = context.store.db();
  if (!has_user_key(db, caller.user)) {
    return refuse(409, "no_user_key", "This account has no user key yet.");
  }
  auto key =
      or_fault(db.query("SELECT public_key IS NOT NULL FROM devices WHERE id = ?1", device.value));
  if (!or_fault(key.step()) || or_fault(key.column_int(0)) == 0) {
    return refuse(409, "no_device_key", "That PC hasn't registered its key yet.");
  }
  or_fault(db.run("UPDATE devices SET key_copy = ?2 WHERE id = ?1", device.value, copy));
  context.feed.note_mine(caller.user);
  return json::object();
}

// Returns the sealed texts of the caller's own copies, but for the members only which epochs they
// hold. From that list the owner's PC can tell who still lacks a copy.
Answer get_workspace_keys(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  sqlite::Db& db = context.store.db();
  const WorkspaceId id = workspace.id;
  json mine = json::array();
  auto copies = or_fault(
      db.query("SELECT epoch, sealed FROM ws_key_copies WHERE workspace_id = ?1 AND user_id = ?2 "
               "ORDER BY epoch",
               id.value, caller.user.value));
  while (or_fault(copies.step())) {
    mine.push_back(json::array({or_fault(copies.column_int(0)), or_fault(copies.column_text(1))}));
  }

  // Ordered by rowid so that members come in the order their rows were added; the tests count on
  // the owner being first.
  json members = json::array();
  auto rows = or_fault(
      db.query("SELECT m.user_id, m.role, u.email, u.public_key, m.join_proof, m.email_invite, "
               "m.invite_proof FROM members m JOIN users u ON u.id = m.user_id "
               "WHERE m.workspace_id = ?1 ORDER BY m.rowid",
               id.value));
  while (or_fault(rows.step())) {
    const std::int64_t user = or_fault(rows.column_int(0));
    json epochs = json::array();
    // A member without copies gets an empty list here and is still listed.
    auto held = or_fault(db.query(
        "SELECT epoch FROM ws_key_copies WHERE workspace_id = ?1 AND user_id = ?2 ORDER BY epoch",
        id.value, user));
    while (or_fault(held.step())) epochs.push_back(or_fault(held.column_int(0)));
    members.push_back(
        json{{"role", or_fault(rows.column_text(1))},
             {"user_id", user},
             {"email", or_fault(rows.column_text(2))},
             {"epochs", std::move(epochs)},
             {"email_invite", or_fault(rows.column_int(5)) != 0},
             {"public_key", or_null(or_fault(rows.column_optional_text(3)))},
             {"proof", or_null(or_fault(rows.column_optional_text(4)))},
             {"invite_proof", or_null(or_fault(rows.column_optional_text(6)))}});
  }
  return json{
      {"epoch", current_epoch(db, id)}, {"mine", std::move(mine)}, {"members", std::move(members)}};
}

// Starts the next epoch or adds copies to an existing one. At epoch 2, make_current accepts only
// 3, and without it only 1 and 2 are accepted. At epoch 0 the only possible upload is epoch 1 with
// make_current.
Answer put_workspace_keys(Context& context, const Request& request, const Caller& caller) {
  // Only the owner's PCs make workspace keys and hand them out.
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto epoch, int_field(*body, "epoch"));
  MONTARO_TRY(auto copies, read_copies(*body));
  MONTARO_TRY(auto make_current, bool_field(*body, "make_current"));

  sqlite::Db& db = context.store.db();
  const WorkspaceId id = workspace.id;
  const std::int64_t current = current_epoch(db, id);
  // A new epoch is only ever the next number, so two PCs racing to start one can't both win;
  // copies are only added to epochs that exist.
  if (make_current && epoch != current + 1) {
    return refuse(409, "epoch_taken",
                  "That key epoch isn't the next one; the workspace is at epoch " +
                      std::to_string(current) + ".");
  }
  if (!make_current && (epoch < 1 || epoch > current)) {
    return refuse(409, "no_such_epoch", "The workspace has no key of that epoch.");
  }
  // Every copy is checked before the first write, so one stranger in the list refuses the upload
  // as a whole and the epoch doesn't move.
  for (const Copy& copy : copies) {
    if (!is_member(context, id, UserId{copy.user})) {
      return refuse(400, "not_member", "A key copy is for someone who isn't a member.");
    }
  }
  if (make_current) {
    or_fault(db.run("UPDATE workspaces SET epoch = ?2 WHERE id = ?1", id.value, epoch));
  }
  // Sending a copy again for the same member and epoch replaces the stored one, so with duplicates
  // in one list the last wins.
  for (const Copy& copy : copies) {
    or_fault(db.run(
        "INSERT INTO ws_key_copies (workspace_id, user_id, epoch, sealed) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (workspace_id, user_id, epoch) DO UPDATE SET sealed = excluded.sealed",
        id.value, copy.user, epoch, copy.sealed));
  }
  context.feed.note_workspace_change(id);
  return json::object();
}

// Stores the caller's proof on the caller's own member row, replacing an earlier one. The user id
// comes from the session and not from the body, so no member can set another's proof.
Answer put_key_join(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto proof, text_field(*body, "proof", k_max_key_text));
  or_fault(context.store.db().run(
      "UPDATE members SET join_proof = ?3 WHERE workspace_id = ?1 AND user_id = ?2",
      workspace.id.value, caller.user.value, proof));
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

}  // namespace montaro::service::detail
