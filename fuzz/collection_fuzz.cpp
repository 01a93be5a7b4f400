// Collections as another PC sends them: a hash sequence and the metadata blob it names. A
// collection that decodes encodes back to blobs that decode to the same members.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blobs/collection.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::engine::blobs;

void check_collection(std::string_view sequence, std::string_view metadata) {
  auto members = decode_collection(sequence, metadata);
  if (!members) return;
  auto hashes = split_hash_sequence(sequence);
  FUZZ_CHECK(hashes && hashes->size() == members->size() + 1);
  const std::string metadata_again = collection_metadata(*members);
  const Hash metadata_hash = blake3_of(metadata_again);
  const std::string sequence_again = hash_sequence(metadata_hash, *members);
  auto again = decode_collection(sequence_again, metadata_again);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *members);
  for (std::size_t i = 0; i < members->size(); ++i) FUZZ_CHECK((*members)[i].hash == (*hashes)[i + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) {
    // Raw bytes as the sequence, with and without a metadata blob.
    auto hashes = split_hash_sequence(rest);
    FUZZ_CHECK(hashes.ok() == (rest.size() % 32 == 0));
    if (hashes) FUZZ_CHECK(hashes->size() * 32 == rest.size());
    check_collection(rest, {});
    return 0;
  }
  // The metadata as given, under a sequence that names it, so the decoder reads past the hash
  // check; the first byte says how many member hashes follow.
  std::string sequence;
  const Hash metadata_hash = blake3_of(rest);
  sequence.append(reinterpret_cast<const char*>(metadata_hash.bytes.data()), 32);
  for (std::uint8_t i = 0; i < (data[0] & 0x3F); ++i) {
    const Hash member =
        blake3_of(std::string_view(reinterpret_cast<const char*>(&i), 1));
    sequence.append(reinterpret_cast<const char*>(member.bytes.data()), 32);
  }
  check_collection(sequence, rest);
  return 0;
}
