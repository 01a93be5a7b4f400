#include "engine/blobs/collection.hpp"
#include "base/try.hpp"
#include "engine/blobs/detail/varint.hpp"

#include <fmt/format.h>

namespace montaro::engine::blobs {

namespace {

using detail::put_varint;

base::Result<std::uint64_t> get_varint(std::string_view& in) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return base::fail("collection metadata ends inside a number");
    auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  return base::fail("collection metadata holds a number that is too long");
}

constexpr std::string_view metadata_magic = "CollectionV0.";

}  // namespace

namespace detail {

void append_catalog_entry(std::string& out, std::string_view path, std::uint64_t size,
                          std::string_view blake3, std::uint64_t modified_ms) {
  out += "{\"path\":";
  json::append_quoted(out, path);
  out += ",\"size\":";
  out += std::to_string(size);
  out += ",\"blake3\":";
  json::append_quoted(out, blake3);
  out += ",\"modified_ms\":";
  out += std::to_string(modified_ms);
  out += '}';
}

}  // namespace detail

// Written straight out: catalogs of tens of thousands of files are made on every publish.
base::Result<std::string> catalog_json(const std::vector<CatalogEntry>& entries) {
  return catalog_json_of(entries);
}

std::string manifest_text(const std::vector<ManifestLine>& lines) {
  std::string out;
  std::size_t size = 0;
  for (const auto& l : lines) size += l.sha256.size() + l.path.size() + 3;
  out.reserve(size);
  for (const auto& l : lines) {
    out += l.sha256;
    out += "  ";
    out += l.path;
    out += '\n';
  }
  return out;
}

std::string collection_metadata(const std::vector<CollectionMember>& members) {
  std::vector<MemberRef> refs;
  refs.reserve(members.size());
  for (const auto& m : members) refs.push_back({m.name, m.hash});
  return collection_metadata(refs);
}

std::string hash_sequence(const Hash& metadata, const std::vector<CollectionMember>& members) {
  std::vector<MemberRef> refs;
  refs.reserve(members.size());
  for (const auto& m : members) refs.push_back({m.name, m.hash});
  return hash_sequence(metadata, refs);
}

std::string collection_metadata(const std::vector<MemberRef>& members) {
  std::string out(metadata_magic);
  std::size_t size = out.size() + 10;
  for (const auto& m : members) size += m.name.size() + 3;
  out.reserve(size);
  put_varint(out, members.size());
  for (const auto& m : members) {
    put_varint(out, m.name.size());
    out += m.name;
  }
  return out;
}

std::string hash_sequence(const Hash& metadata, const std::vector<MemberRef>& members) {
  std::string out;
  out.reserve(32 * (members.size() + 1));
  auto put = [&](const Hash& h) {
    out.append(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
  };
  put(metadata);
  for (const auto& m : members) put(m.hash);
  return out;
}

base::Result<std::vector<Hash>> split_hash_sequence(std::string_view sequence) {
  if (sequence.size() % 32 != 0)
    return base::fail(
        fmt::format("a hash sequence of {} bytes is not a multiple of 32", sequence.size()));
  std::vector<Hash> out(sequence.size() / 32);
  for (std::size_t i = 0; i < out.size(); ++i)
    std::copy_n(reinterpret_cast<const std::uint8_t*>(sequence.data()) + 32 * i, 32,
                out[i].bytes.begin());
  return out;
}

base::Result<std::vector<CollectionMember>> decode_collection(std::string_view sequence,
                                                              std::string_view metadata) {
  MONTARO_TRY(auto hashes, split_hash_sequence(sequence));
  if (hashes.empty()) return base::fail("the collection has no metadata blob");
  if (blake3_of(metadata) != hashes.front())
    return base::fail("the collection metadata does not match its hash");
  if (!metadata.starts_with(metadata_magic))
    return base::fail("the collection metadata has an unknown format");
  std::string_view in = metadata.substr(metadata_magic.size());
  MONTARO_TRY(auto count, get_varint(in));
  if (count != hashes.size() - 1)
    return base::fail(fmt::format("the collection names {} members but lists {} hashes", count,
                                  hashes.size() - 1));
  std::vector<CollectionMember> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    MONTARO_TRY(auto len, get_varint(in));
    if (len > in.size()) return base::fail("collection metadata ends inside a name");
    out.push_back({std::string(in.substr(0, len)), (hashes)[i + 1]});
    in.remove_prefix(len);
  }
  if (!in.empty()) return base::fail("collection metadata has bytes after the last name");
  return out;
}

std::string share_tag(std::string_view key) { return fmt::format("share:{}", key); }
std::string previous_share_tag(std::string_view key) {
  return fmt::format("share:{}:previous", key);
}

std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000 +
         static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

}  // namespace montaro::engine::blobs
