#pragma once
// A PC's own word, signed with its account's user key, that a peer-to-peer endpoint id is its:
// the body of the workspace document "endpoint:<device id>". The layout is a stored format that
// every PC must write and read alike.

#include <string>
#include <string_view>

#include "app/key_material/primitives.hpp"
#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::key_material {

inline constexpr std::string_view k_endpoint_doc_prefix = "endpoint:";

struct EndpointClaim {
  server::UserId user_id;
  server::DeviceId device_id;
  std::string endpoint_id;
  std::string user_key;   // the account's user public key as text
  std::string signature;  // over user id, device id and endpoint id
  bool operator==(const EndpointClaim&) const = default;
};

std::string endpoint_doc_id(server::DeviceId device);

EndpointClaim make_endpoint_claim(const Secret& user, server::UserId user_id,
                                  server::DeviceId device_id, std::string_view endpoint_id);
std::string write_endpoint_claim(const EndpointClaim& claim);
// The JSON reader's error for a body that isn't one.
base::Result<EndpointClaim> parse_endpoint_claim(std::string_view body);
// The claim is about exactly this user, device and endpoint, signed with `user_key`.
bool claim_holds(const EndpointClaim& claim, const PublicKey& user_key, server::UserId user_id,
                 server::DeviceId device_id, std::string_view endpoint_id);

}  // namespace montaro::key_material
