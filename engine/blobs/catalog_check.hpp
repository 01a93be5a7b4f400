#pragma once
// Reading another PC's share: the manifest reader, the path test every received name must pass,
// and the checks on a collection's first two members.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/collection.hpp"

namespace montaro::engine::blobs {

struct ShareCatalog {
  std::vector<CollectionMember> entries;
  std::vector<CatalogEntry> catalog;
  std::map<std::string, std::string> manifest;  // path -> digest text
};

// Path -> lower-cased digest; the last line for a path wins.
base::Result<std::map<std::string, std::string>> parse_manifest(std::string_view text);

// A harmless relative path: "/"-separated, no empty, "." or ".." component, no drive, stream or
// device name, no character Windows refuses.
bool safe_relative_path(std::string_view path);

// The catalog document: an array of CatalogEntry.
base::Result<std::vector<CatalogEntry>> parse_catalog(std::string_view text);

// Checks a collection held in the store and reads its catalog and manifest.
base::Result<ShareCatalog> read_stored_catalog(BlobStore& store, const Hash& root);
// The same checks on a collection already loaded; `read` gives a member's bytes.
base::Result<ShareCatalog> check_share_catalog(
    std::vector<CollectionMember> entries,
    const std::function<base::Result<std::string>(const Hash&)>& read);

}  // namespace montaro::engine::blobs
