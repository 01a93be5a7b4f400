/*
 * Runs answer_offload_asks end to end. The fixture signs in one PC, puts files in a share's folder
 * and registers the share with a snapshot of their digests; a test then writes asks as workspace
 * documents, runs the answering and reads the answers back from the same workspace. The file on
 * disk, the published snapshot and the ask are set separately, so a test can change one of them
 * and see that the disagreement alone withholds a confirmation.
 */
#include "app/storage/answer_asks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/clock.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/records.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

std::string sha(std::string_view content) { return engine::blobs::sha256_hex(content); }

// Only the letters a to f of a hex digest change, so the result names the same digest in the other
// case. The cast to unsigned char is needed because toupper is undefined for negative characters.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One signed-in PC sharing the folder "Day 1" (share 5) in "Film" and "Other" (share 6) in a
// second workspace, both published; the asks are written as another PC would.
class AnswerAsksTest : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    film = make_workspace("Film");
    other_ws = make_workspace("Other");
    // Read after signing in, which has to have stored it. Kept as text because mine() builds share
    // ids from it; the tests turn it back into a number for answer_doc_id.
    me = *ann.core.setting("server_device_id");
    for (const auto& [path, content] : files) test::put_file(day1 / path, content);
    share(5, day1, film, files);
    share(6, tmp.path() / "Other", other_ws, {{"a.mov", "alpha"}});
  }
  server::WorkspaceId make_workspace(const std::string& name) {
    auto made = server::post_workspace(ann.client(), name);
    EXPECT_TRUE(made) << made.error().full_text();
    return made->id;
  }
  // Registers a share twice over, as a database row and as an entry in the held share list; both
  // must carry the same id, folder and workspace.
  void share(std::int64_t id, const fs::path& folder, server::WorkspaceId ws,
             const std::map<std::string, std::string>& published) {
    engine::blobs::Snapshot snapshot;
    for (const auto& [path, content] : published) {
      // The digest comes from the text passed in, not from the disk, so editing a file later
      // leaves the published record as it was.
      snapshot.files.push_back({path, content.size(), 0, std::string(64, 'b'), sha(content)});
    }
    {
      // The enclosing braces give the database lock back before the share list is taken, so the
      // two are not held together.
      auto db = ann.core.t.state->lock_database();
      ASSERT_TRUE(db->db.run(
          "INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, ?3)", id,
          folder.string(), ws.value));
    }
    auto held = test::hold_shares(ann.core.app);
    core::ShareEntry& entry = (*held)[id];
    entry.folder = folder.string();
    entry.workspace_id = ws.value;
    entry.snapshot = std::move(snapshot);
  }
  // Read afresh at each call because an ask's age decides whether it is answered; a fixed time
  // would grow too old.
  std::int64_t now() { return base::unix_seconds(base::system_clock()); }
  // Puts the nonce both in the body and at the end of the document id, since the two must agree
  // for the document to count as an ask. The 424242 in the id is a device other than this PC.
  void ask(const std::string& nonce, std::int64_t at, const std::vector<AskItem>& items,
           const std::string& scope = "library") {
    const std::string body = write_ask({nonce, at, items});
    auto put = documents::put_workspace_doc(ann.client(), film, "offload-ask:424242:" + nonce,
                                            scope, body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // The asks lie in the same workspace, so the answers are picked out by id prefix. The map keeps
  // them sorted by id, which lets a test compare the ids as a list.
  std::map<std::string, server::Doc> answers() {
    auto docs = documents::workspace_docs(ann.client(), film);
    EXPECT_TRUE(docs) << docs.error().full_text();
    std::map<std::string, server::Doc> found;
    for (server::Doc& doc : *docs) {
      if (doc.id.starts_with(k_answer_prefix)) found.emplace(doc.id, std::move(doc));
    }
    return found;
  }
  void answer() { ann.wait(answer_offload_asks(ann.core.app)); }
  std::string mine(std::int64_t share) { return "share:" + me + ":" + std::to_string(share); }

  keys::test_pcs::Pc ann{service};
  server::WorkspaceId film, other_ws;
  std::string me;
  test::TempDir tmp;
  // Must stay declared after tmp: members are initialised in declaration order and this path is
  // built from it.
  const fs::path day1 = tmp.path() / "Day 1";
  const std::map<std::string, std::string> files = {
      {"a.mov", "alpha"}, {"b.mov", "bravo"}, {"sub/c.wav", "charlie"},
      {"edited.mov", "before"}, {"link.mov", "linked"}};
};

// One ask carries twelve items, of which two may be confirmed; the other ten are refused for
// reasons of their own, so a single answer shows that a bad item doesn't spoil its neighbours.
TEST_F(AnswerAsksTest, OnlyFilesOfOwnSharesWhoseContentIsUnchangedAreConfirmed) {
  // Edited keeping length and modification time: only its content tells.
  struct ::stat before{};
  // Taken before the write so that the old modification time can be put back. The new text has six
  // characters like the old one, and the ask names the published digest, so ask and snapshot agree
  // and only the disk differs.
  ASSERT_EQ(::stat((day1 / "edited.mov").c_str(), &before), 0);
  test::write_file(day1 / "edited.mov", "after!");
  const struct timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (day1 / "edited.mov").c_str(), times, 0), 0);
  // Replaced by a link to a file of the same content.
  test::put_file(tmp.path() / "elsewhere/linked", "linked");
  fs::remove(day1 / "link.mov");
  // The target's content has the digest and size that were published and asked for, so nothing but
  // the rule against following links can refuse it.
  fs::create_symlink(tmp.path() / "elsewhere/linked", day1 / "link.mov");

  const std::string nonce = "18d2a0c1f00d0001";
  // The first item shows that the letter case of a digest doesn't matter. In b.mov the size fits
  // but the digest doesn't. The next odd ones are about paths: a different letter case, a
  // backslash as separator and a detour through the parent folder are all refused, although the
  // last would reach the real a.mov if simply joined to the folder. The remaining ones vary the
  // share id: another device, an unknown share number, and text where the number belongs.
  ask(nonce, now(),
      {{mine(5), "a.mov", upper(sha("alpha")), 5},
       {mine(5), "b.mov", sha("not bravo"), 5},
       {mine(5), "sub/c.wav", sha("charlie"), 7},
       {mine(5), "edited.mov", sha("before"), 6},
       {mine(5), "link.mov", sha("linked"), 6},
       {mine(5), "A.mov", sha("alpha"), 5},
       {mine(5), "sub\\c.wav", sha("charlie"), 7},
       {mine(5), "../Day 1/a.mov", sha("alpha"), 5},
       {"share:424242:5", "a.mov", sha("alpha"), 5},
       {mine(77), "a.mov", sha("alpha"), 5},
       {mine(6), "a.mov", sha("alpha"), 5},  // own share, but of another workspace
       {"share:" + me + ":x", "a.mov", sha("alpha"), 5}});
  answer();

  const auto found = answers();
  ASSERT_EQ(found.size(), 1u);
  const server::Doc& doc = found.begin()->second;
  EXPECT_EQ(doc.id, answer_doc_id(server::DeviceId(std::stoll(me)), nonce));
  EXPECT_EQ(doc.scope, "library") << "the ask's scope";
  auto read = answer_from_json(doc.body);
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->nonce, nonce);
  // Both times are in seconds, so the answer may be stamped up to a minute away from this check.
  EXPECT_NEAR(static_cast<double>(read->at), static_cast<double>(now()), 60);
  EXPECT_FALSE(read->device_name.empty());
  // Compared as a vector, so order counts too: the confirmed files stand as they did in the ask.
  EXPECT_EQ(read->confirmed, (std::vector<AskedFile>{{mine(5), "a.mov"}, {mine(5), "sub/c.wav"}}));
}

TEST_F(AnswerAsksTest, EachAskIsAnsweredOnceAndOnlyWhenItNamesThisPcsShares) {
  const std::string fresh = "18d2a0c1f00d0002", nothing_matches = "18d2a0c1f00d0003",
                    others = "18d2a0c1f00d0004", old = "18d2a0c1f00d0005",
                    same_files = "18d2a0c1f00d0006";
  ask(fresh, now(), {{mine(5), "a.mov", sha("alpha"), 5}});
  ask(same_files, now(), {{mine(5), "a.mov", sha("alpha"), 5}});
  // This names a share of this PC, so it gets an answer although the file doesn't exist; the next
  // ask names only another device's share and gets none.
  ask(nothing_matches, now(), {{mine(5), "missing.mov", sha("x"), 1}});
  ask(others, now(), {{"share:424242:5", "a.mov", sha("alpha"), 5}});
  ask(old, now() - 1000, {{mine(5), "a.mov", sha("alpha"), 5}});
  // Not an ask: the id's nonce is not the body's, or the body does not read.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), film, "offload-ask:424242:abc", "",
                                           write_ask({"def", now(), {{mine(5), "a.mov", sha("alpha"), 5}}})));
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), film, "offload-ask:424242:abd", "",
                                           R"({"nonce":"abd","at":1,"items":[1,2]})"));
  answer();

  const auto device = server::DeviceId(std::stoll(me));
  auto found = answers();
  std::vector<std::string> ids;
  for (const auto& [id, doc] : found) ids.push_back(id);
  // The ids differ only in their nonce, so the map yields 0002, 0003, 0006, although the ask
  // ending in 0006 was written second.
  EXPECT_EQ(ids, (std::vector<std::string>{answer_doc_id(device, fresh),
                                           answer_doc_id(device, nothing_matches),
                                           answer_doc_id(device, same_files)}));
  auto empty = answer_from_json(found.at(answer_doc_id(device, nothing_matches)).body);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->confirmed.empty()) << "an answer that confirms nothing";
  EXPECT_EQ(found.at(answer_doc_id(device, fresh)).scope, "library");

  // Answered already: not again, even after the file changed.
  const std::int64_t version = found.at(answer_doc_id(device, fresh)).version;
  test::write_file(day1 / "a.mov", "changed");
  answer();
  found = answers();
  EXPECT_EQ(found.size(), 3u);
  // A second answer would go under the same id and leave the count at three, so only the version
  // can show that the document wasn't written again.
  EXPECT_EQ(found.at(answer_doc_id(device, fresh)).version, version);
}

TEST_F(AnswerAsksTest, WithoutAPublishedListNothingIsConfirmed) {
  {
    // The hold on the share list ends with this block, before answer() runs.
    auto held = test::hold_shares(ann.core.app);
    (*held)[5].snapshot.reset();
  }
  const std::string nonce = "18d2a0c1f00d0007";
  // The file on disk matches this item in digest and size, so the missing snapshot is the only
  // thing that can withhold it. The ask still gets its answer, an empty one.
  ask(nonce, now(), {{mine(5), "a.mov", sha("alpha"), 5}});
  answer();
  const auto found = answers();
  ASSERT_EQ(found.size(), 1u);
  auto read = answer_from_json(found.begin()->second.body);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->confirmed.empty());
}

}  // namespace
}  // namespace montaro::storage
