// End-to-end key material: the account's user key with its per-PC copies and recovery backup,
// each PC's device key, workspace keys by epoch and join proofs. Every text is kept exactly as the
// client sent it; the service can open none of them.

#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Key texts are short; sealed copies and backups carry some framing around 32 bytes.
constexpr std::size_t k_max_key_text = 4096;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

bool has_user_key(Db& db, UserId user) {
  Statement row = db.prepare("SELECT public_key IS NOT NULL FROM users WHERE id = ?1");
  row.bind(1, user.value);
  return row.step() && row.int_at(0) != 0;
}

// The account's device of the path's fourth segment.
Checked<DeviceId> own_device(Context& context, const Request& request, const Caller& caller) {
  auto id = parse_id(request.segments.at(3));
  if (id) {
    for (const Device& device : context.store.devices(caller.user)) {
      if (device.id.value == *id) return device.id;
    }
  }
  return refuse(404, "not_found", "There is no such PC on this account.");
}

std::int64_t current_epoch(Db& db, WorkspaceId workspace) {
  Statement row = db.prepare("SELECT epoch FROM workspaces WHERE id = ?1");
  row.bind(1, workspace.value);
  return row.step() ? row.int_at(0) : 0;
}

struct Copy {
  std::int64_t user = 0;
  std::string sealed;
};

Checked<std::vector<Copy>> read_copies(const json& object) {
  auto found = object.find("copies");
  if (found == object.end()) return refuse(400, "bad_request", "missing field `copies`");
  const auto bad = [] {
    return refuse(400, "bad_request", "`copies` must be a list of [user id, sealed key] pairs.");
  };
  if (!found->is_array()) return bad();
  std::vector<Copy> copies;
  for (const json& pair : *found) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_string()) {
      return bad();
    }
    if (pair[1].get_ref<const std::string&>().size() > k_max_key_text) return bad();
    copies.push_back({pair[0].get<std::int64_t>(), pair[1].get<std::string>()});
  }
  return copies;
}

}  // namespace

Answer get_my_keys(Context& context, const Request&, const Caller& caller) {
  Db& db = context.store.db();
  Statement user = db.prepare("SELECT public_key, recovery FROM users WHERE id = ?1");
  user.bind(1, caller.user.value);
  if (!user.step()) return refuse(401, "signed_out", "You were signed out. Please sign in again.");
  json devices = json::array();
  std::optional<std::string> my_copy;
  Statement rows = db.prepare(
      "SELECT id, name, public_key, key_copy FROM devices WHERE user_id = ?1 ORDER BY id");
  rows.bind(1, caller.user.value);
  while (rows.step()) {
    std::optional<std::string> copy = rows.optional_text_at(3);
    if (rows.int_at(0) == caller.device.value) my_copy = copy;
    devices.push_back(json{{"device_id", rows.int_at(0)},
                           {"name", rows.text_at(1)},
                           {"has_copy", copy.has_value()},
                           {"public_key", optional_text(rows.optional_text_at(2))}});
  }
  return json{{"public_key", optional_text(user.optional_text_at(0))},
              {"recovery", optional_text(user.optional_text_at(1))},
              {"my_copy", optional_text(my_copy)},
              {"devices", std::move(devices)}};
}

Answer put_my_keys(Context& context, const Request& request, const Caller& caller) {
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto public_key = text_field(**body, "public_key", k_max_key_text);
  if (!public_key) return base::fail(std::move(public_key).error());
  auto recovery = text_field(**body, "recovery", k_max_key_text);
  if (!recovery) return base::fail(std::move(recovery).error());
  auto my_copy = text_field(**body, "my_copy", k_max_key_text);
  if (!my_copy) return base::fail(std::move(my_copy).error());
  auto reset = bool_field(**body, "reset");
  if (!reset) return base::fail(std::move(reset).error());
  Db& db = context.store.db();
  // A second PC registering "the first" user key would lock every other PC out.
  if (!*reset && has_user_key(db, caller.user)) {
    return refuse(409, "key_exists", "This account already has a user key.");
  }
  db.prepare("UPDATE users SET public_key = ?2, recovery = ?3 WHERE id = ?1")
      .bind(1, caller.user.value)
      .bind(2, *public_key)
      .bind(3, *recovery)
      .run();
  // Copies of an older user key are of no use to any PC: only this PC's new copy stays.
  db.prepare("UPDATE devices SET key_copy = NULL WHERE user_id = ?1")
      .bind(1, caller.user.value)
      .run();
  db.prepare("UPDATE devices SET key_copy = ?2 WHERE id = ?1")
      .bind(1, caller.device.value)
      .bind(2, *my_copy)
      .run();
  context.feed.note_mine(caller.user);
  return json::object();
}

Answer put_recovery(Context& context, const Request& request, const Caller& caller) {
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto backup = text_field(**body, "body", k_max_key_text);
  if (!backup) return base::fail(std::move(backup).error());
  Db& db = context.store.db();
  if (!has_user_key(db, caller.user)) {
    return refuse(409, "no_user_key", "This account has no user key yet.");
  }
  db.prepare("UPDATE users SET recovery = ?2 WHERE id = ?1")
      .bind(1, caller.user.value)
      .bind(2, *backup)
      .run();
  context.feed.note_mine(caller.user);
  return json::object();
}

Answer put_device_key(Context& context, const Request& request, const Caller& caller) {
  auto device = own_device(context, request, caller);
  if (!device) return base::fail(std::move(device).error());
  // A PC publishes only its own key: another PC's key is what approvals seal the user key to.
  if (*device != caller.device) {
    return refuse(403, "forbidden", "A PC can only register its own key.");
  }
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto public_key = text_field(**body, "public_key", k_max_key_text);
  if (!public_key) return base::fail(std::move(public_key).error());
  // A copy sealed to the previous key can't be opened with the new one.
  context.store.db()
      .prepare(
          "UPDATE devices SET key_copy = CASE WHEN public_key IS ?2 THEN key_copy END, "
          "public_key = ?2 WHERE id = ?1")
      .bind(1, device->value)
      .bind(2, *public_key)
      .run();
  context.feed.note_mine(caller.user);
  return json::object();
}

Answer put_device_copy(Context& context, const Request& request, const Caller& caller) {
  auto device = own_device(context, request, caller);
  if (!device) return base::fail(std::move(device).error());
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto copy = text_field(**body, "body", k_max_key_text);
  if (!copy) return base::fail(std::move(copy).error());
  Db& db = context.store.db();
  if (!has_user_key(db, caller.user)) {
    return refuse(409, "no_user_key", "This account has no user key yet.");
  }
  Statement key = db.prepare("SELECT public_key IS NOT NULL FROM devices WHERE id = ?1");
  key.bind(1, device->value);
  if (!key.step() || key.int_at(0) == 0) {
    return refuse(409, "no_device_key", "That PC hasn't registered its key yet.");
  }
  db.prepare("UPDATE devices SET key_copy = ?2 WHERE id = ?1")
      .bind(1, device->value)
      .bind(2, *copy)
      .run();
  context.feed.note_mine(caller.user);
  return json::object();
}

Answer get_workspace_keys(Context& context, const Request& request, const Caller& caller) {
  auto workspace = member_workspace(context, request, caller);
  if (!workspace) return base::fail(std::move(workspace).error());
  Db& db = context.store.db();
  const WorkspaceId id = workspace->id;
  json mine = json::array();
  Statement copies = db.prepare(
      "SELECT epoch, sealed FROM ws_key_copies WHERE workspace_id = ?1 AND user_id = ?2 "
      "ORDER BY epoch");
  copies.bind(1, id.value).bind(2, caller.user.value);
  while (copies.step()) mine.push_back(json::array({copies.int_at(0), copies.text_at(1)}));

  json members = json::array();
  Statement rows = db.prepare(
      "SELECT m.user_id, m.role, u.email, u.public_key, m.join_proof, m.email_invite, "
      "m.invite_proof FROM members m JOIN users u ON u.id = m.user_id "
      "WHERE m.workspace_id = ?1 ORDER BY m.rowid");
  rows.bind(1, id.value);
  while (rows.step()) {
    json epochs = json::array();
    Statement held = db.prepare(
        "SELECT epoch FROM ws_key_copies WHERE workspace_id = ?1 AND user_id = ?2 ORDER BY epoch");
    held.bind(1, id.value).bind(2, rows.int_at(0));
    while (held.step()) epochs.push_back(held.int_at(0));
    members.push_back(json{{"role", rows.text_at(1)},
                           {"user_id", rows.int_at(0)},
                           {"email", rows.text_at(2)},
                           {"epochs", std::move(epochs)},
                           {"email_invite", rows.int_at(5) != 0},
                           {"public_key", optional_text(rows.optional_text_at(3))},
                           {"proof", optional_text(rows.optional_text_at(4))},
                           {"invite_proof", optional_text(rows.optional_text_at(6))}});
  }
  return json{
      {"epoch", current_epoch(db, id)}, {"mine", std::move(mine)}, {"members", std::move(members)}};
}

Answer put_workspace_keys(Context& context, const Request& request, const Caller& caller) {
  // Only the owner's PCs make workspace keys and hand them out.
  auto workspace = owner_workspace(context, request, caller);
  if (!workspace) return base::fail(std::move(workspace).error());
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto epoch = int_field(**body, "epoch");
  if (!epoch) return base::fail(std::move(epoch).error());
  auto copies = read_copies(**body);
  if (!copies) return base::fail(std::move(copies).error());
  auto make_current = bool_field(**body, "make_current");
  if (!make_current) return base::fail(std::move(make_current).error());

  Db& db = context.store.db();
  const WorkspaceId id = workspace->id;
  const std::int64_t current = current_epoch(db, id);
  // A new epoch is only ever the next number, so two PCs racing to start one can't both win;
  // copies are only added to epochs that exist.
  if (*make_current && *epoch != current + 1) {
    return refuse(409, "epoch_taken",
                  "That key epoch isn't the next one; the workspace is at epoch " +
                      std::to_string(current) + ".");
  }
  if (!*make_current && (*epoch < 1 || *epoch > current)) {
    return refuse(409, "no_such_epoch", "The workspace has no key of that epoch.");
  }
  for (const Copy& copy : *copies) {
    if (!is_member(context, id, UserId{copy.user})) {
      return refuse(400, "not_member", "A key copy is for someone who isn't a member.");
    }
  }
  if (*make_current) {
    db.prepare("UPDATE workspaces SET epoch = ?2 WHERE id = ?1")
        .bind(1, id.value)
        .bind(2, *epoch)
        .run();
  }
  for (const Copy& copy : *copies) {
    db.prepare(
          "INSERT INTO ws_key_copies (workspace_id, user_id, epoch, sealed) VALUES (?1, ?2, ?3, "
          "?4) "
          "ON CONFLICT (workspace_id, user_id, epoch) DO UPDATE SET sealed = excluded.sealed")
        .bind(1, id.value)
        .bind(2, copy.user)
        .bind(3, *epoch)
        .bind(4, copy.sealed)
        .run();
  }
  context.feed.note_workspace_change(id);
  return json::object();
}

Answer put_key_join(Context& context, const Request& request, const Caller& caller) {
  auto workspace = member_workspace(context, request, caller);
  if (!workspace) return base::fail(std::move(workspace).error());
  auto body = read_body(request.body);
  if (!body) return base::fail(std::move(body).error());
  auto proof = text_field(**body, "proof", k_max_key_text);
  if (!proof) return base::fail(std::move(proof).error());
  context.store.db()
      .prepare("UPDATE members SET join_proof = ?3 WHERE workspace_id = ?1 AND user_id = ?2")
      .bind(1, workspace->id.value)
      .bind(2, caller.user.value)
      .bind(3, *proof)
      .run();
  context.feed.note_workspace_change(workspace->id);
  return json::object();
}

}  // namespace montaro::service::detail
