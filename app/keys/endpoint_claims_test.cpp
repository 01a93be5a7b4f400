// Each PC's signed word that its endpoint id is its own, written by the key rounds, and which
// listed devices a PC's trust vouches for: Ann owns "Film" and trusts Bob's key, Bob is a member.

#include "app/keys/endpoint_claims.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/user_key.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/records.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/plain_doc.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::keys {
namespace {

using server::Device;
using server::DeviceId;
using server::UserId;

// Starts each test after one key round for Ann and one for Bob, so both have published their
// claims. The helpers run further rounds, read claim documents as stored and gather what a given
// PC vouches for.
class EndpointClaimsTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it is checked here
    // before the rounds use what it prepares.
    if (HasFatalFailure()) return;
    round(ann);  // encryption on, Bob trusted as he is
    round(bob);
  }
  void signed_in(Pc& pc) override { round(pc); }

  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper; the
  // calling test goes on.
  void round(Pc& pc) {
    auto done = test::key_round(pc.core, workspace_key_upkeep());
    ASSERT_TRUE(done) << done.error().full_text();
  }
  server::UserId user_of(Pc& pc) { return *stored_user_id(*pc.core.t.state); }
  DeviceId device_of(Pc& pc) { return DeviceId(*core::read_server_device_id(*pc.core.t.state)); }
  // A truthful listing of the PC, with its real device id and endpoint. Tests alter parts of it to
  // get listings that must be refused.
  Device device(Pc& pc) { return Device{device_of(pc), "PC", pc.core.t.state->endpoint_id()}; }

  // The body comes back still sealed. The fetch goes through Ann's client whichever device is
  // asked for, which works as she is in the same workspace.
  std::optional<server::Doc> stored(DeviceId device) {
    auto docs = documents::fetch_workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs);
    for (const server::Doc& doc : *docs) {
      if (doc.id == key_material::endpoint_doc_id(device)) return doc;
    }
    return std::nullopt;
  }
  // Gathers anew on each call, so it sees documents and trust records changed since the last one.
  // After a failure it returns an empty object, which vouches for nobody.
  VouchedEndpoints vouched(Pc& viewer, bool owner) {
    auto made = vouched_endpoints(*viewer.core.t.state, viewer.client(), ws, user_of(viewer), owner);
    EXPECT_TRUE(made) << made.error().full_text();
    return made ? *made : VouchedEndpoints{};
  }
  // Goes straight to the service's document path, past documents::put_workspace_doc, so the body
  // is stored unsealed.
  void put_plain(Pc& writer, DeviceId device, const std::string& body) {
    const std::string path = "/v1/workspaces/" + std::to_string(ws.value) + "/docs/" +
                             key_material::endpoint_doc_id(device);
    auto put = server::api_send<server::Doc>(writer.client(), server::Method::put, path,
                                             test::PlainDoc{body, ""});
    ASSERT_TRUE(put) << put.error().full_text();
  }
};

// Follows a claim through its life: sealed when first written, left alone while it holds, and
// written again once something else has taken its place.
TEST_F(EndpointClaimsTest, EveryPcClaimsItsEndpointSealedAndOnlyOnce) {
  for (Pc* pc : {&ann, &bob}) {
    auto doc = stored(device_of(*pc));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->body.starts_with("e1:"));
    // Ann's keys open Bob's claim too, because it is sealed with the key of the workspace they
    // share.
    open_ws_doc(ann.keys(), ws, *doc);
    auto claim = key_material::parse_endpoint_claim(doc->body);
    ASSERT_TRUE(claim) << claim.error().full_text();
    EXPECT_EQ(claim->user_key, *pc->keys().user_key_public_text());
    EXPECT_TRUE(key_material::claim_holds(*claim, *key_material::parse_public_key(claim->user_key),
                                          user_of(*pc), device_of(*pc),
                                          pc->core.t.state->endpoint_id()));
  }
  // An unchanged version after another round shows that nothing was written, which comparing the
  // claim's content could not tell.
  const auto before = stored(device_of(bob))->version;
  round(bob);
  EXPECT_EQ(stored(device_of(bob))->version, before) << "kept as it is";

  // One that no longer holds (another PC wrote over it) is written again.
  ASSERT_TRUE(documents::put_workspace_doc(
      ann.client(), ws, key_material::endpoint_doc_id(device_of(bob)), "",
      write_endpoint_claim(make_endpoint_claim(*ann.keys().user_secret(), user_of(bob),
                                               device_of(bob), bob.core.t.state->endpoint_id()))));
  // The replacement names Bob's user, device and endpoint but is made with Ann's secret, so it
  // does not fit the key Ann's records hold for Bob.
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), device(bob)));
  round(bob);
  // Ann's write accounts for one step, so a higher version means Bob's round wrote as well: from
  // 3, hers gives 4 and his 5.
  EXPECT_GT(stored(device_of(bob))->version, before + 1);
  EXPECT_TRUE(vouched(ann, true).vouches(user_of(bob), device(bob)));
}

// Puts true and altered listings to one gathered object first, then stores further claims and
// gathers again after each change.
TEST_F(EndpointClaimsTest, AnOwnersPcVouchesOnlyForWhatItsTrustRecordsSign) {
  const VouchedEndpoints seen = vouched(ann, true);
  EXPECT_TRUE(seen.vouches(user_of(bob), device(bob)));
  EXPECT_TRUE(seen.vouches(user_of(ann), device(ann)));

  const std::string stranger(64, 'c');
  struct Case {
    const char* what;
    server::UserId member;
    Device device;
  };
  // Each case departs from a listing that passes in its endpoint, its member or its device id. The
  // last shows that the shortcut for this PC's own endpoint works only under its own person.
  const Case refused[] = {
      {"another endpoint under Bob's device", user_of(bob), {device_of(bob), "PC", stranger}},
      {"Bob's device listed under Ann", user_of(ann), device(bob)},
      {"Bob's endpoint under a device of no claim", user_of(bob),
       {DeviceId(987654), "PC", bob.core.t.state->endpoint_id()}},
      {"this PC listed under Bob", user_of(bob), {device_of(bob), "PC", ann.core.t.state->endpoint_id()}},
  };
  for (const Case& c : refused) EXPECT_FALSE(seen.vouches(c.member, c.device)) << c.what;

  // A claim in plain text, or signed with a key the records don't hold for Bob, counts for nothing,
  // and no more once Bob is gone from the records.
  const key_material::Secret other = key_material::Secret::random();
  // The claim agrees with itself, as the random key that makes it is also the one it names. Only a
  // look at the key recorded for Bob can tell it apart.
  const key_material::EndpointClaim forged =
      make_endpoint_claim(other, user_of(bob), DeviceId(555), stranger);
  put_plain(bob, DeviceId(555), write_endpoint_claim(forged));
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), {DeviceId(555), "PC", stranger}));
  // The same claim, now sealed, gets past the prefix check, so this time the refusal comes from
  // the key.
  ASSERT_TRUE(documents::put_workspace_doc(bob.client(), ws,
                                           key_material::endpoint_doc_id(DeviceId(555)), "",
                                           write_endpoint_claim(forged)));
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), {DeviceId(555), "PC", stranger}));
  {
    // The scope gives the connection back before vouched() locks the database again.
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run("UPDATE e2e_trust SET gone = 1"));
  }
  // Bob's own valid claim is still stored; the gone mark alone turns the answer.
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), device(bob)));
}

// With the owner flag false and no records, the key is taken from the claim itself. The last check
// changes only that flag: Ann's claim, accepted at first, is then refused because the empty
// records name no key for her.
TEST_F(EndpointClaimsTest, AMembersPcTakesTheKeyOfAClaimSealedWithTheWorkspaceKey) {
  // Bob keeps no trust records of "Film": a claim vouches when sealed, never in plain text.
  EXPECT_TRUE(vouched(bob, false).vouches(user_of(ann), device(ann)));
  const std::string stranger(64, 'd');
  // A member's PC has no record to hold this random key against, so being stored in plain text is
  // the only thing that rules the claim out.
  const key_material::EndpointClaim claim =
      make_endpoint_claim(key_material::Secret::random(), user_of(ann), DeviceId(777), stranger);
  put_plain(bob, DeviceId(777), write_endpoint_claim(claim));
  EXPECT_FALSE(vouched(bob, false).vouches(user_of(ann), {DeviceId(777), "PC", stranger}));
  // Listed as an owner, Bob's PC would want trust records of its own.
  EXPECT_FALSE(vouched(bob, true).vouches(user_of(ann), device(ann)));
}

// The laptop is listed for Bob from the start, but passes through three stages: registered without
// the user key, handed the key, and claimed. Ann's PC vouches for it only in the last.
TEST_F(EndpointClaimsTest, ANewPcOfBobsIsVouchedForOnceApprovedAndItsRoundRan) {
  Pc laptop{service};
  laptop.sign_in(service, "bob@example.com");
  round(laptop);  // registers its device key, stays locked
  // Without the user secret, publish_endpoint_claim returns early, so the round succeeds and yet
  // leaves no document.
  EXPECT_FALSE(laptop.keys().user_secret());
  EXPECT_FALSE(stored(device_of(laptop)));
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), device(laptop)));

  // Bob's PC approves it: the user key sealed to the laptop's device key.
  auto mine = server::get_my_keys(bob.client());
  ASSERT_TRUE(mine);
  std::optional<std::string> laptop_key;
  // The laptop's first round registered this device key; Bob's PC finds it in the account's own
  // key listing.
  for (const server::KeyDevice& d : mine->devices) {
    if (d.device_id == device_of(laptop)) laptop_key = d.public_key;
  }
  ASSERT_TRUE(laptop_key);
  auto copy =
      key_material::seal_to_key(*key_material::parse_public_key(*laptop_key),
                                bob.keys().user_secret()->bytes(), key_material::labels::user_key);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(server::put_device_copy(bob.client(), device_of(laptop), *copy));
  EXPECT_FALSE(vouched(ann, true).vouches(user_of(bob), device(laptop))) << "not until it claims";

  // This one round both takes up the user key from the copy and publishes the claim made with it.
  round(laptop);
  EXPECT_TRUE(vouched(ann, true).vouches(user_of(bob), device(laptop)));
}

}  // namespace
}  // namespace montaro::keys
