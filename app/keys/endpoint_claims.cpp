/*
 * Publishes this PC's endpoint claim into a workspace, and reads the claims stored there to decide
 * which listed devices to vouch for. Both directions fetch the workspace's documents and pass them
 * through one helper, which drops whatever is not sealed, does not open or does not parse.
 * Gathering puts claims, trust records and this PC's own identity into one object, and vouching
 * answers from that object alone, so later changes show only after gathering again.
 */
#include "app/keys/endpoint_claims.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/key_upkeep.hpp"
#include "base/try.hpp"

namespace montaro::keys {

namespace {

using key_material::k_sealed_prefix;

// The claim a document holds, when sealed with a key this PC holds and readable.
std::optional<key_material::EndpointClaim> opened_claim(key_material::KeyCache& cache,
                                                        server::WorkspaceId workspace,
                                                        server::Doc doc) {
  // This must come before the opening, which works on the body in place: afterwards a sealed claim
  // and one stored as plain text look the same.
  if (!doc.body.starts_with(k_sealed_prefix)) return std::nullopt;
  open_ws_doc(cache, workspace, doc);
  if (doc.body.empty()) return std::nullopt;
  auto claim = key_material::parse_endpoint_claim(doc.body);
  if (!claim) return std::nullopt;
  return std::move(claim).value();
}

}  // namespace

base::Status publish_endpoint_claim(const RoundContext& context, server::WorkspaceId workspace) {
  // A missing device id, user key or workspace key is no failure here: the answer is success and
  // nothing is written.
  if (context.device_id < 0) return {};
  key_material::KeyCache& cache = context.state.services().keys;
  const std::optional<key_material::Secret> user = cache.user_secret();
  if (!user) return {};
  const std::optional<std::int64_t> epoch = cache.current_ws_epoch(workspace);
  // The key of the current epoch itself must be held; having only an older one is not enough.
  if (!epoch || !cache.ws_key(workspace, *epoch)) return {};
  const server::DeviceId device(context.device_id);
  const std::string& endpoint = context.state.endpoint_id();
  const std::string id = key_material::endpoint_doc_id(device);

  MONTARO_TRY(auto docs, documents::fetch_workspace_docs(context.client, workspace));
  for (const server::Doc& doc : docs) {
    if (doc.id != id) continue;
    auto stored = opened_claim(cache, workspace, doc);
    // A stored claim is kept only if it carries the present user key and holds for this user,
    // device and endpoint. Anything else is written over below.
    if (stored && stored->user_key == public_key_text(*user) &&
        claim_holds(*stored, public_key_of(*user), context.user_id, device, endpoint)) {
      return {};
    }
  }
  const std::string body =
      write_endpoint_claim(make_endpoint_claim(*user, context.user_id, device, endpoint));
  MONTARO_TRY_VOID(documents::put_workspace_doc(context.client, workspace, id, "", body));
  return {};
}

bool VouchedEndpoints::vouches(server::UserId member, const server::Device& device) const {
  // This PC needs no claim for itself: its own person and its own endpoint id are enough.
  if (me_ && member == *me_ && device.endpoint_id == own_endpoint_) return true;
  auto claim = claims_.find(device.id);
  if (claim == claims_.end()) return false;
  // Stays empty when this account's key is not held, the member is marked gone, or kept records
  // have no entry for them. Each of these ends in a refusal.
  std::optional<std::string> key_text;
  if (me_ && member == *me_) {
    key_text = own_key_;
  } else if (auto entry = trust_.find(member); entry != trust_.end()) {
    if (!entry->second.gone) key_text = entry->second.public_key;
  } else if (!keeps_trust_) {
    key_text = claim->second.user_key;
  }
  if (!key_text) return false;
  auto key = key_material::parse_public_key(*key_text);
  // The claim is checked against the ids and endpoint as listed, so a claim for one endpoint does
  // not cover a listing that shows another.
  return key && claim_holds(claim->second, *key, member, device.id, device.endpoint_id);
}

base::Result<VouchedEndpoints> vouched_endpoints(core::AppState& state,
                                                 const server::ApiClient& client,
                                                 server::WorkspaceId workspace,
                                                 std::optional<server::UserId> me, bool owner) {
  MONTARO_TRY(auto docs, documents::fetch_workspace_docs(client, workspace));
  key_material::KeyCache& cache = state.services().keys;
  VouchedEndpoints vouched;
  vouched.me_ = me;
  vouched.own_endpoint_ = state.endpoint_id();
  vouched.own_key_ = cache.user_key_public_text();
  {
    // The scope gives the database back before the claims are opened.
    auto connection = state.lock_database();
    vouched.trust_ = ws_trust(*connection, workspace);
  }
  // An owner without records still counts as keeping them, so an empty list refuses other members
  // instead of falling back to the keys their claims carry.
  vouched.keeps_trust_ = owner || !vouched.trust_.empty();
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(key_material::k_endpoint_doc_prefix)) continue;
    auto claim = opened_claim(cache, workspace, doc);
    // A claim counts only in the document named after its own device. One for device 7 stored
    // under device 8's id is dropped, so it can't replace device 7's entry in the map.
    if (!claim || key_material::endpoint_doc_id(claim->device_id) != doc.id) continue;
    vouched.claims_.insert_or_assign(claim->device_id, std::move(*claim));
  }
  return vouched;
}

}  // namespace montaro::keys
