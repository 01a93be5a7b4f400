#pragma once
// End-to-end encryption: key primitives and sealed formats, the key cache and store, the recovery
// key, the per-user documents' sealed form, the key upkeep's status and wake signal, and the
// workspace keys with member trust.

#include "app/keys/key_cache.hpp"
#include "app/keys/key_status.hpp"
#include "app/keys/key_store.hpp"
#include "app/keys/labels.hpp"
#include "app/keys/primitives.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/secret.hpp"
#include "app/keys/user_docs.hpp"
#include "app/keys/workspace_crypto.hpp"
#include "app/keys/ws_keys.hpp"
