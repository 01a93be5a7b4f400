#pragma once
// The share collection as it travels between PCs: the catalog document, the SHA-256 manifest,
// the collection's encoding (metadata blob, hash sequence, root) and the blob tag names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/hash.hpp"
#include "json/records.hpp"

namespace montaro::engine::blobs {

inline constexpr std::string_view catalog_name = ".montaro/catalog.json";
inline constexpr std::string_view manifest_name = ".montaro/manifest.sha256";
// A share's files in a fetch's range specification: after the hash sequence (0), the metadata
// blob (1), the catalog (2) and the manifest (3).
inline constexpr std::uint64_t first_file_position = 4;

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
base::Result<std::string> catalog_json(const std::vector<CatalogEntry>& entries);

// One "<sha256>  <path>\n" line per file.
struct ManifestLine {
  std::string_view sha256;
  std::string_view path;
};
std::string manifest_text(const std::vector<ManifestLine>& lines);

// Both from a list of records with the catalog's and the manifest's members (a FileEntry list).
template <class Files>
std::string catalog_json_of(const Files& files);
template <class Files>
std::string manifest_text_of(const Files& files);

struct CollectionMember {
  std::string name;
  Hash hash;
  bool operator==(const CollectionMember&) const = default;
};

// A member named by text that lives elsewhere, for writing.
struct MemberRef {
  std::string_view name;
  Hash hash;
};

// "CollectionV0.", the member count and each name's length as LEB128, the names.
std::string collection_metadata(const std::vector<CollectionMember>& members);
std::string collection_metadata(const std::vector<MemberRef>& members);
// The metadata blob's hash, then each member's: 32 bytes each.
std::string hash_sequence(const Hash& metadata, const std::vector<CollectionMember>& members);
std::string hash_sequence(const Hash& metadata, const std::vector<MemberRef>& members);
// Reads a collection back from its hash sequence and metadata blob.
base::Result<std::vector<CollectionMember>> decode_collection(std::string_view sequence,
                                                              std::string_view metadata);
// The hashes of a hash-sequence blob; an error when its length is not a multiple of 32.
base::Result<std::vector<Hash>> split_hash_sequence(std::string_view sequence);

namespace detail {
void append_catalog_entry(std::string& out, std::string_view path, std::uint64_t size,
                          std::string_view blake3, std::uint64_t modified_ms);
}  // namespace detail

template <class Files>
std::string catalog_json_of(const Files& files) {
  std::string out;
  std::size_t size = 2;
  for (const auto& f : files) size += f.path.size() + f.blake3.size() + 80;
  out.reserve(size);
  out += '[';
  bool first = true;
  for (const auto& f : files) {
    if (!first) out += ',';
    first = false;
    detail::append_catalog_entry(out, f.path, f.size, f.blake3, f.modified_ms);
  }
  out += ']';
  return out;
}

template <class Files>
std::string manifest_text_of(const Files& files) {
  std::string out;
  std::size_t size = 0;
  for (const auto& f : files) size += f.sha256.size() + f.path.size() + 3;
  out.reserve(size);
  for (const auto& f : files) {
    out += f.sha256;
    out += "  ";
    out += f.path;
    out += '\n';
  }
  return out;
}

// "share:<key>" and "share:<key>:previous".
std::string share_tag(std::string_view key);
std::string previous_share_tag(std::string_view key);

// Milliseconds since 1970 of a file time, truncated; 0 before 1970.
std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace montaro::engine::blobs
