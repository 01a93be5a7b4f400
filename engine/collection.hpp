#pragma once
// The share collection as it travels between PCs: the catalog document, the SHA-256 manifest,
// the collection's encoding (metadata blob, hash sequence, root) and the blob tag names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.hpp"
#include "app/json/records.hpp"
#include "engine/hash.hpp"

namespace montaro::engine {

inline constexpr std::string_view catalog_name = ".montaro/catalog.json";
inline constexpr std::string_view manifest_name = ".montaro/manifest.sha256";

struct CatalogEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string blake3;
  std::uint64_t modified_ms = 0;
  bool operator==(const CatalogEntry&) const = default;
};

constexpr auto json_record(const CatalogEntry*) {
  return json::record<CatalogEntry>("CatalogEntry", json::field("path", &CatalogEntry::path),
                                    json::field("size", &CatalogEntry::size),
                                    json::field("blake3", &CatalogEntry::blake3),
                                    json::field("modified_ms", &CatalogEntry::modified_ms));
}

// Compact JSON, one object per entry in the given order; "[]" for none.
core::Result<std::string> catalog_json(const std::vector<CatalogEntry>& entries);

// One "<sha256>  <path>\n" line per file.
struct ManifestLine {
  std::string_view sha256;
  std::string_view path;
};
std::string manifest_text(const std::vector<ManifestLine>& lines);

struct CollectionMember {
  std::string name;
  Hash hash;
  bool operator==(const CollectionMember&) const = default;
};

// "CollectionV0.", the member count and each name's length as LEB128, the names.
std::string collection_metadata(const std::vector<CollectionMember>& members);
// The metadata blob's hash, then each member's: 32 bytes each.
std::string hash_sequence(const Hash& metadata, const std::vector<CollectionMember>& members);
// Reads a collection back from its hash sequence and metadata blob.
core::Result<std::vector<CollectionMember>> decode_collection(std::string_view sequence,
                                                              std::string_view metadata);
// The hashes of a hash-sequence blob; an error when its length is not a multiple of 32.
core::Result<std::vector<Hash>> split_hash_sequence(std::string_view sequence);

// "share:<key>" and "share:<key>:previous".
std::string share_tag(std::string_view key);
std::string previous_share_tag(std::string_view key);

// Milliseconds since 1970 of a file time, truncated; 0 before 1970.
std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace montaro::engine
