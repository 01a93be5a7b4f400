#pragma once
// The transfer engine's local half: node identity and relays, digests, the collection format,
// the blob store, publishing, reading a received catalog, transfer errors and fetch events; the
// access registry and serving peers; reading another PC's catalog and fetching its files.

#include "engine/access/access_task.hpp"
#include "engine/access/node_access.hpp"
#include "engine/blob_store.hpp"
#include "engine/catalog_check.hpp"
#include "engine/collection.hpp"
#include "engine/events.hpp"
#include "engine/fetch.hpp"
#include "engine/fs_ops.hpp"
#include "engine/hash.hpp"
#include "engine/node_key.hpp"
#include "engine/publish.hpp"
#include "engine/relays.hpp"
#include "engine/share_catalog.hpp"
#include "engine/sha/sha256_file.hpp"
#include "engine/snapshot.hpp"
#include "engine/ticket.hpp"
#include "engine/transfer_engine.hpp"
#include "engine/transfer_error.hpp"
