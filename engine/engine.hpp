#pragma once
// The transfer engine's local half: node identity and relays, digests, the collection format,
// the blob store, publishing, reading a received catalog, transfer errors and fetch events; the
// access registry and serving peers; reading another PC's catalog and fetching its files.

#include "engine/access_task.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/events.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/relays.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/snapshot.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/fetch.hpp"
#include "engine/node_access.hpp"
#include "engine/publish.hpp"
#include "engine/share_catalog.hpp"
#include "engine/transfer_engine.hpp"
