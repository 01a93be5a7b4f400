/*
 * Runs key upkeep on both PCs until they derive the same blinded document id, then offers short
 * helpers that publish, look for, cache and store a transcript. The helpers share one fixed media
 * key, and those that publish or look also share project p1. SetUp has to succeed first, because
 * the id comes from the workspace key each PC holds.
 */
#pragma once
// Two members of one workspace, both holding its key, and one clip's finished transcript: the
// ground of the sharing tests on the stand-in service.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/documents/documents.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/share_doc_body.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_doc_key.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::transcripts::testing {

using Pc = keys::test_pcs::Pc;

// Sixty-four hexadecimal digits, so it passes transcript_key_ok as a content key and can name a
// cache file.
inline const std::string k_share_key(64, 'e');

// Key, status and version are what read_cached_transcript demands. The device is the only part
// that varies, so a test can tell whose record it got.
inline Transcript finished_on(const std::string& device) {
  Transcript t;
  t.key = k_share_key;
  t.status = TranscriptStatus::done;
  t.version = k_transcript_version;
  t.segments = {Segment{0, 900, "Rolling.", {Word{0, 900, "Rolling."}}}};
  t.done_ms = 900;
  t.device = device;
  return t;
}

// Two members who both hold the workspace's key; extra stand-in options per test.
class ShareMembers : public test::TwoMembersTest {
 protected:
  explicit ShareMembers(std::vector<std::string> service_args = {})
      : TwoMembersTest(std::move(service_args)) {}

  void SetUp() override {
    TwoMembersTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before the PCs are used.
    if (HasFatalFailure()) return;
    // Bob runs on both sides of Ann's round, so his last upkeep comes after whatever hers changed.
    for (Pc* pc : {&bob, &ann, &bob}) {
      auto done = test::key_round(pc->core, keys::workspace_key_upkeep());
      ASSERT_TRUE(done) << done.error().full_text();
    }
    // Needed before the comparison: two empty ids would compare equal and hide that neither PC
    // holds the key.
    ASSERT_TRUE(blinded_id(ann));
    ASSERT_EQ(blinded_id(ann), blinded_id(bob));
  }

  static std::string legacy_id() { return "transcript:" + k_share_key; }
  TranscriptShare share() const { return TranscriptShare{ws, std::string("p1")}; }
  std::optional<std::string> blinded_id(Pc& pc) {
    return transcript_doc_key(pc.keys(), ws, k_share_key);
  }
  const std::filesystem::path& data(Pc& pc) { return pc.core.t.state->data_folder(); }
  std::optional<Transcript> cached(Pc& pc) { return read_cached_transcript(data(pc), k_share_key); }
  void publish(Pc& pc, bool again) {
    pc.wait(publish_transcript(pc.core.app, k_share_key, share(), again));
  }
  SharedLook look(Pc& pc) {
    return pc.wait(look_for_shared_transcript(pc.core.app, k_share_key, share()));
  }
  TranscriptTables& tables(Pc& pc) { return transcript_tables(*pc.core.t.state); }
  // The stored document of the id as Ann's PC opens it; none when there is none.
  std::optional<server::Doc> stored(const std::string& id) {
    // A failed request and a reply that is not a document both come back as none, so a test can't
    // tell them apart here.
    auto reply = documents::get_workspace_doc(ann.client(), ws, id);
    if (!reply) return std::nullopt;
    if (auto* doc = std::get_if<server::Doc>(&*reply)) return *doc;
    return std::nullopt;
  }
  // Stores a record straight under the given id, without publish_transcript. The assertion ends
  // only this helper; the calling test runs on.
  void put_doc(Pc& pc, const std::string& id, const Transcript& record) {
    auto put = documents::put_workspace_doc(pc.client(), ws, id, "project:p1",
                                            *encode_transcript_doc(record));
    ASSERT_TRUE(put) << put.error().full_text();
  }
};

}  // namespace montaro::transcripts::testing
