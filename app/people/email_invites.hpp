#pragma once
// What an invitation by e-mail carries besides the address: a proof, made under the account's
// user secret, that the owner's PCs check before they trust the invited member's key.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/key_material/secret.hpp"
#include "app/server/ids.hpp"

namespace montaro::people {

// "{seconds}.{digest}": the same seconds, since 1970, in front of the dot and in the digest over
// the workspace and the address (which the digest trims and lower-cases itself).
std::string invite_proof_text(const key_material::Secret& user_secret,
                              server::WorkspaceId workspace, std::string_view email,
                              std::int64_t seconds);

}  // namespace montaro::people
