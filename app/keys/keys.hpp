#pragma once
// End-to-end encryption: key primitives and sealed formats, the key cache and store, the recovery
// key, the per-user documents' sealed form, the key upkeep's status and wake signal, and the
// workspace keys with member trust.

#include "app/core/key_store.hpp"
#include "app/key_material/key_cache.hpp"
#include "app/key_material/key_status.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/secret.hpp"
#include "app/key_material/user_docs.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/ws_keys.hpp"
