#pragma once
// Sealing a text for a workspace whose key this PC may not hold yet: the keys are fetched once
// and the seal tried again; still without a key, the key upkeep is woken and the write refused.

#include <functional>

#include "app/key_material/workspace_crypto.hpp"
#include "app/server/api.hpp"
#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::documents::detail {

// `state` given: the fetched keys are stored too; none: memory only. The outcome is sealed, or
// unsealed for a workspace that doesn't seal.
base::Result<key_material::SealOutcome> seal_fetching_key(
    const server::ApiClient& client, server::WorkspaceId workspace, core::AppState* state,
    const std::function<key_material::SealOutcome()>& seal);

}  // namespace montaro::documents::detail
