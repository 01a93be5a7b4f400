// Which listed ids are the older form of a shared transcript, and of which key.

#include "app/transcripts/share_legacy_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::transcripts {
namespace {

TEST(ShareLegacyId, OnlyTheUnblindedIdOfAContentKeyMatches) {
  const std::string key = std::string(32, 'a') + std::string(32, 'F');
  const std::string path_key = "p" + std::string(32, '0');
  struct Case {
    std::string id;
    std::string key;
    bool older;
    bool names_key;
  };
  const Case cases[] = {
      {"transcript:" + key, key, true, true},
      {"transcript:" + key, std::string(32, 'A') + std::string(32, 'F'), true, false},  // case kept
      {"transcript:k" + std::string(64, '0'), key, false, false},  // the blinded form
      {"transcript:" + key.substr(1) + "g", key, false, false},
      {"transcript:" + key + "t1", key + "t1", false, false},  // a track key is no content key
      {"transcript:" + path_key, path_key, false, false},
      {"Transcript:" + key, key, false, false},
      {"review:" + key, key, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_legacy_transcript_doc_id(c.id), c.older) << c.id;
    EXPECT_EQ(legacy_id_names(c.id, c.key), c.names_key) << c.id;
  }
  EXPECT_EQ(legacy_id_key("transcript:" + key), key);
  EXPECT_EQ(legacy_transcript_doc_id(key), "transcript:" + key);
}

}  // namespace
}  // namespace montaro::transcripts
