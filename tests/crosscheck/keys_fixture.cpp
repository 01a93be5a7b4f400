// Prints, as one JSON object, proofs, derived keys and sealed texts made by the key primitives
// from fixed inputs, for an independent implementation to recompute and open.

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

#include "app/keys/keys.hpp"
#include "app/server/records.hpp"
#include "base/hex.hpp"
#include "platform/platform.hpp"

namespace {

namespace keys = montaro::keys;
namespace key_material = montaro::key_material;
namespace core = montaro::core;
namespace server = montaro::server;
using key_material::as_bytes;
using Json = nlohmann::json;

// JSON text is UTF-8 and dump() throws on other bytes by default, so binary values go out as hex.
std::string hex(std::span<const std::uint8_t> bytes) { return montaro::base::hex_lower(bytes); }

// Gives a 32-byte secret that is easy to rebuild elsewhere: each byte is 3 more than the one
// before, modulo 256. counting(7) runs 7, 10, 13 up to 100, and counting(150) ends at 243.
key_material::Secret counting(std::uint8_t first) {
  montaro::base::Bytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return *key_material::Secret::from(bytes);
}

// Prints, beside the sealed text, the key and the values its label was made from, so that whoever
// opens it can rebuild the label from workspace, doc_id and scope.
Json sealed_text_entry(const key_material::Secret& key, std::int64_t epoch, server::WorkspaceId ws,
                       const std::string& doc_id, const std::string& scope,
                       const std::string& plain) {
  const std::string ad = key_material::labels::document_label(ws, doc_id, scope);
  return {{"key", hex(key.bytes())},
          {"epoch", epoch},
          {"workspace", ws.value},
          {"doc_id", doc_id},
          {"scope", scope},
          {"plain", plain},
          {"text", key_material::seal_text(key, epoch, plain, as_bytes(ad))}};
}

}  // namespace

int main() {
  Json out;

  const key_material::Secret secret = counting(7);
  out["public_key"] = {{"secret", hex(secret.bytes())},
                       {"text", key_material::public_key_text(secret)}};

  const std::string salt = "some salt", ikm = "input key material", info = "the info";
  out["hkdf"] = {
      {"salt", salt},
      {"ikm", ikm},
      {"info", info},
      {"out",
       hex(key_material::hkdf_sha256(as_bytes(salt), as_bytes(ikm), as_bytes(info)).bytes())}};

  // The blanks, capitals and line break are handed over as they are, and the same raw text is
  // printed, so a second implementation has to treat them as invite_proof does.
  const std::string email = "  Ann.Example@Example.COM\n";
  out["invite_proof"] = {{"secret", hex(secret.bytes())},
                         {"a", 42},
                         {"text", email},
                         {"b", 1700000000},
                         {"proof", key_material::invite_proof(secret, 42, email, 1700000000)}};

  // The key is the bytes of a text here, not a Secret, and b is negative, so a signed number is
  // covered too.
  const std::string invite_secret = "k7-invite-secret";
  const std::string user_public = key_material::public_key_text(counting(90));
  out["join_proof"] = {
      {"key", invite_secret},
      {"a", 42},
      {"b", -5},
      {"text", user_public},
      {"proof", key_material::join_proof(as_bytes(invite_secret), 42, -5, user_public)}};

  // A workspace key sealed to a user, then held by the store for a blind name.
  const key_material::Secret user = counting(11);
  const key_material::Secret ws_key = counting(150);
  const server::WorkspaceId ws(42);
  const auto copy = key_material::seal_to_key(key_material::public_key_of(user), ws_key.bytes(),
                                              key_material::labels::workspace_key_label(ws, 3));
  out["sealed_key"] = {{"recipient_secret", hex(user.bytes())},
                       {"workspace", 42},
                       {"epoch", 3},
                       {"text", copy.value()},
                       {"data", hex(ws_key.bytes())}};
  // The cache gets the user's key before the reply with the sealed copy; blind_name and
  // seal_ws_text then work from the cache and are not handed ws_key itself.
  key_material::KeyCache held;
  held.set_user_key(user);
  server::WsKeys reply;
  reply.epoch = 3;
  // The copy was sealed under a label for epoch 3, so it is listed under 3 here too.
  reply.mine.emplace_back(3, copy.value());
  core::import_ws_keys(held, nullptr, ws, reply);
  out["blind_name"] = {
      {"key", hex(ws_key.bytes())},
      {"workspace", 42},
      {"label", "transcript"},
      {"value", "cache-key-1"},
      {"name", key_material::blind_name(held, ws, "transcript", "cache-key-1").value()}};
  const auto name = key_material::seal_ws_text(
      held, ws, "Studio Ä", as_bytes(key_material::labels::workspace_name_label(ws)));
  out["ws_name"] = {
      {"key", hex(ws_key.bytes())}, {"workspace", 42}, {"text", name.text}, {"plain", "Studio Ä"}};

  // Grows by whole 32-byte lines to the first length not below k_compress_from, so it ends at most
  // 31 bytes past it.
  std::string large;
  while (large.size() < key_material::k_compress_from) large += "line of a shared-folder listing\n";
  // An ordinary text, an empty one with an empty scope, one at epoch -1 that begins with z1:, and
  // one long enough to reach k_compress_from.
  out["sealed_texts"] = {
      sealed_text_entry(ws_key, 3, ws, "note:1", "library", "hello, world"),
      sealed_text_entry(ws_key, 3, ws, "share:2", "", ""),
      sealed_text_entry(ws_key, -1, ws, "note:3", "project:x", "z1:looks packed"),
      sealed_text_entry(ws_key, 3, ws, "share:4", "ws", large),
  };

  // Round brackets give 20 bytes of one value; braces would give a list of two bytes.
  const key_material::RecoveryKey recovery =
      *key_material::RecoveryKey::from(montaro::base::Bytes(20, 0x5a));
  out["recovery"] = {{"key_text", keys::format_recovery_key(recovery)},
                     {"user_secret", hex(user.bytes())},
                     {"backup", keys::recovery_backup(recovery, user)}};

  // Written in one go after the last entry is in place, so the output is a single line of JSON.
  std::cout << out.dump() << '\n';
  return 0;
}
