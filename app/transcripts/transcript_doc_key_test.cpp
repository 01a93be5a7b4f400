// The shared document's id: the same on every PC holding the workspace key, none without it.

#include "app/transcripts/transcript_doc_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::transcripts {
namespace {

// Equal fill bytes give equal keys, so a test picks matching or differing workspace keys by
// number.
key_material::Secret doc_test_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return *key_material::Secret::from(bytes);
}

TEST(TranscriptDocKey, BlindedAndStableAcrossPcs) {
  const server::WorkspaceId ws{4};
  const std::string key(64, 'A');
  key_material::KeyCache none;
  EXPECT_FALSE(transcript_doc_key(none, ws, key));

  // Two separate caches given the same key play two PCs; nothing but the key is common to them.
  key_material::KeyCache first;
  key_material::KeyCache second;
  first.hold_new_ws_key(ws, 1, doc_test_key(7));
  second.hold_new_ws_key(ws, 1, doc_test_key(7));
  const auto id = transcript_doc_key(first, ws, key);
  ASSERT_TRUE(id);
  EXPECT_EQ(id, transcript_doc_key(second, ws, key));
  // The blind part is 64 characters, checked below to be lower-case hexadecimal.
  ASSERT_EQ(id->size(), k_transcript_doc_prefix.size() + 64);
  EXPECT_EQ(id->substr(0, k_transcript_doc_prefix.size()), k_transcript_doc_prefix);
  EXPECT_EQ(id->find(key), std::string::npos);
  for (char c : id->substr(k_transcript_doc_prefix.size())) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
  }

  // Letter case counts: the same digits in lower case are another media key and get another id.
  EXPECT_NE(id, transcript_doc_key(first, ws, std::string(64, 'a')));
  // The key is held for workspace 4 only, so workspace 5 has no id.
  EXPECT_FALSE(transcript_doc_key(first, server::WorkspaceId{5}, key));
  key_material::KeyCache other;
  // Same workspace and media key, but another workspace key, so the id differs.
  other.hold_new_ws_key(ws, 1, doc_test_key(8));
  EXPECT_NE(id, transcript_doc_key(other, ws, key));
}

}  // namespace
}  // namespace montaro::transcripts
