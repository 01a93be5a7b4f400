#pragma once
// Reading another PC's share catalog: the collection's index, catalog and manifest fetched over a
// connection (only what the store lacks) and checked, and the stand-alone fetch by ticket.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::engine {

// The hash sequence, the metadata blob and the first two members, each whole; nothing else.
net::Request catalog_request(const blobs::Hash& root);

// Leaves the connection open for the caller.
base::Result<blobs::ShareCatalog> read_share_catalog(blobs::BlobStore& store,
                                                     net::Connection& connection,
                                                     const blobs::Hash& root);

// The catalog in document order; nothing reaches this PC's own store.
base::Result<std::vector<blobs::CatalogEntry>> fetch_catalog(const TransferEngine& engine,
                                                             std::string_view ticket);

}  // namespace montaro::engine
