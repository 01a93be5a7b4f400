#pragma once
// Endpoint claims (app/key_material/endpoint_claim.hpp) on the service: each PC holding its user
// key writes its own into every workspace whose key it holds. The sharing PC admits a member's
// device only when such a claim names it under a user key this PC trusts for that member, so a
// device the service merely lists gets nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/key_store.hpp"
#include "app/key_material/endpoint_claim.hpp"
#include "app/server/ids.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys {

struct RoundContext;

// In a key round, once this PC holds the user key and the workspace's current key: writes this
// PC's claim into the workspace unless the service already holds it as it should be.
base::Status publish_endpoint_claim(const RoundContext& context, server::WorkspaceId workspace);

// Which member devices of one workspace this PC's end-to-end trust vouches for.
class VouchedEndpoints {
 public:
  // Whether `device`, as the service lists it under `member`, is one this PC's trust stands
  // behind. The user key checked is, for this PC's own person, the account's key this PC holds;
  // for anyone else, their key in the workspace's trust records while they are not gone. A PC
  // that keeps no trust records for the workspace (one whose person is no owner) takes the key the
  // claim carries, vouched for by the workspace key it is sealed with. This PC itself is always
  // its own person's.
  bool vouches(server::UserId member, const server::Device& device) const;

 private:
  friend base::Result<VouchedEndpoints> vouched_endpoints(core::AppState&, const server::ApiClient&,
                                                          server::WorkspaceId,
                                                          std::optional<server::UserId>, bool);
  std::optional<server::UserId> me_;
  std::string own_endpoint_;
  std::optional<std::string> own_key_;
  std::map<server::UserId, core::TrustEntry> trust_;
  bool keeps_trust_ = false;
  std::map<server::DeviceId, key_material::EndpointClaim> claims_;  // sealed and opened, read
};

// The workspace's claims (its documents as stored, only those sealed with a key this PC holds)
// and trust records. `me` is this PC's person, `owner` whether the service lists them as an
// owner of the workspace. Fails only when the documents can't be had.
base::Result<VouchedEndpoints> vouched_endpoints(core::AppState& state,
                                                 const server::ApiClient& client,
                                                 server::WorkspaceId workspace,
                                                 std::optional<server::UserId> me, bool owner);

}  // namespace montaro::keys
