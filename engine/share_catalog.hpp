#pragma once
// Reading another PC's share catalog: the collection's index, catalog and manifest fetched over a
// connection (only what the store lacks) and checked, and the stand-alone fetch by ticket.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blob_store.hpp"
#include "engine/catalog_check.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::engine {

// The hash sequence, the metadata blob and the first two members, each whole; nothing else.
net::Request catalog_request(const Hash& root);

// Leaves the connection open for the caller.
base::Result<ShareCatalog> read_share_catalog(BlobStore& store, net::Connection& connection,
                                              const Hash& root);

// The catalog in document order; nothing reaches this PC's own store.
base::Result<std::vector<CatalogEntry>> fetch_catalog(const TransferEngine& engine,
                                                      std::string_view ticket);

}  // namespace montaro::engine
