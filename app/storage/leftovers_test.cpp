#include "app/storage/leftovers.hpp"

#include <gtest/gtest.h>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/testing/offload_pcs.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;
using testing::catalog_item;

// A null `expected` is stored as NULL, like a download without an expectation. The values are
// bound as document, expectation, workspace, hence the order ?3, ?1, ?2 in the statement.
void add_pull(test::TestState& t, const std::string& doc_id, const char* expected,
              std::int64_t workspace = 3) {
  auto connection = t.state->lock_database();
  auto done = connection->db.run(
      "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id, "
      "expected_sha256) VALUES ('t', '/d', 'done', 1, 1, ?3, ?1, ?2)",
      doc_id, expected ? std::optional<std::string>(expected) : std::nullopt, workspace);
  ASSERT_TRUE(done) << done.error().full_text();
}

TEST(ReceivedWithHashes, TheLatestDownloadsExpectationWins) {
  test::TestState t;
  {
    // Closed off as a block so that the lock is free again when add_pull takes it.
    auto connection = t.state->lock_database();
    for (const auto& [path, sha256] : {std::pair{"a.mov", "aaa"}, std::pair{"b.mov", "bbb"}}) {
      ASSERT_TRUE(
          connection->db.run("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (3, "
                             "'share:7:1', ?1, ?2)",
                             std::string(path), std::string(sha256)));
    }
  }
  add_pull(t, "share:7:1", R"({"b.mov":"b2","c.mov":"c1"})");
  // This row and the next two must change nothing: one has no expectation, one is an array, and
  // one has text after its object, so "c2" is never taken.
  add_pull(t, "share:7:1", nullptr);
  add_pull(t, "share:7:1", R"(["not", "an object"])");
  add_pull(t, "share:7:1", R"({"c.mov":"c2"} trailing)");
  add_pull(t, "share:7:1", R"({"c.mov":"c3"})");
  // Belongs to another document, so other.mov must not turn up in the result.
  add_pull(t, "share:7:2", R"({"other.mov":"o"})");
  auto connection = t.state->lock_database();
  auto hashes = received_with_hashes(connection->db, 3, "share:7:1");
  ASSERT_TRUE(hashes) << hashes.error().full_text();
  // a.mov keeps its received hash because no download expects it, b.mov takes b2 over the received
  // bbb, and c.mov goes from c1 to c3.
  EXPECT_EQ(*hashes, (PathHashes{{"a.mov", "aaa"}, {"b.mov", "b2"}, {"c.mov", "c3"}}));
}

class LeftoversTest : public testing::OffloadPcsTest {
 protected:
  explicit LeftoversTest(std::vector<std::string> service_args = {})
      : OffloadPcsTest(std::move(service_args)) {}

  base::Result<std::vector<Leftover>> leftovers() {
    return runtime::wait_for_coroutine(bob.core.runtime,
                                       leftover_places(bob.core.app, *bob.core.t.state));
  }
  base::Result<OffloadCounts> remove(std::int64_t workspace, const std::string& doc_id) {
    // Cleared first, so that a flag set afterwards can only come from this removal.
    bob.core.t.state->services().holdings_changed = false;
    // resolve_runs is read when the check is made, so a test can switch it between two calls.
    return runtime::wait_for_coroutine(
        bob.core.runtime, remove_leftover(bob.core.app, *bob.core.t.state, {workspace, doc_id},
                                          [this] { return resolve_runs; }));
  }
  // Bob's download of `doc_id`: each file written and recorded as received.
  fs::path downloaded(const std::string& doc_id, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      std::optional<std::int64_t> workspace = std::nullopt) {
    const fs::path dest = place(doc_id, name, workspace);
    for (const auto& [path, content] : files) {
      test::put_file(dest / path, content);
      received(doc_id, path, content, workspace);
    }
    return dest;
  }

  bool resolve_runs = false;
  // An id that isn't in Bob's workspace list, so its downloads count as those of a workspace he
  // left.
  static constexpr std::int64_t k_left = 987654;
};

TEST_F(LeftoversTest, StoppedSharesAndLeftWorkspacesAreListedWithWhatTheyStillHold) {
  announce(ann, ann_doc(1), {});
  announce(ann, ann_doc(2), {});
  const fs::path stopped =
      downloaded(ann_doc(1), "Stopped", {{"a.mov", "12345"}, {"sub/b.mov", "123"}});
  // Two records that must not count: a file that isn't on disk, and a path leading out of the
  // folder.
  received(ann_doc(1), "missing.mov", "x");
  received(ann_doc(1), "../outside.mov", "x");
  downloaded(ann_doc(2), "Shared", {{"c.mov", "1"}});
  const fs::path left = downloaded("share:5:1", "Left", {{"d.mov", "12"}}, k_left);
  // Withdrawn only after the download, which is what turns the place into a leftover; share 2
  // stays announced and must not be listed.
  unannounce(ann, ann_doc(1));
  auto listed = leftovers();
  ASSERT_TRUE(listed) << listed.error().full_text();
  // The stopped share holds 5 + 3 = 8 bytes in two files. The other place is listed without any
  // document lookup, because its workspace is unknown.
  EXPECT_EQ(*listed, (std::vector<Leftover>{
                         {ws.value, "Film", ann_doc(1), stopped.string(), 2, 8},
                         {k_left, k_left_workspace_name, "share:5:1", left.string(), 1, 2},
                     }));
  EXPECT_EQ(json::to_json((*listed)[1]),
            R"({"workspace":987654,"workspaceName":"a workspace you left","docId":"share:5:1",)"
            R"("path":")" +
                left.string() + R"(","files":1,"bytes":2})");
}

TEST_F(LeftoversTest, RemovingDeletesOnlyUnchangedDownloadsAndForgetsThePlace) {
  announce(ann, ann_doc(1), {});
  bob.core.t.set("downloads_root", bob_root.string());
  const fs::path dest = downloaded(ann_doc(1), "Film/Stopped",
                                   {{"a.mov", "12345"}, {"sub/b.mov", "123"}, {"c.mov", "1"}});
  // Now 6 bytes instead of the 3 received, so it no longer matches its record and must be kept.
  // notes.txt has no record at all.
  test::put_file(dest / "sub/b.mov", "edited");
  test::put_file(dest / "notes.txt", "the user's own");
  unannounce(ann, ann_doc(1));

  // Bob has no place for this document, so there is nothing to find in the listing.
  auto still_shared = remove(ws.value, ann_doc(2));
  ASSERT_FALSE(still_shared);
  EXPECT_EQ(still_shared.error().message(), k_not_a_leftover);

  resolve_runs = true;
  auto refused = remove(ws.value, ann_doc(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Close DaVinci Resolve first: it may be using these files.");
  EXPECT_TRUE(fs::exists(dest / "a.mov"));
  resolve_runs = false;

  auto counts = remove(ws.value, ann_doc(1));
  ASSERT_TRUE(counts) << counts.error().full_text();
  // a.mov and c.mov go, 5 + 1 = 6 bytes, and the edited file is named as kept. notes.txt isn't
  // named, since only recorded files are looked at.
  EXPECT_EQ(*counts, (OffloadCounts{2, 6, {"sub/b.mov"}}));
  EXPECT_FALSE(fs::exists(dest / "a.mov"));
  EXPECT_EQ(test::read_file(dest / "sub/b.mov"), "edited");
  EXPECT_EQ(test::read_file(dest / "notes.txt"), "the user's own");
  // The place is forgotten although an edited file is still in its folder.
  EXPECT_EQ(bob_rows("SELECT CAST(count(*) AS TEXT) FROM folder_places"), "0");
  EXPECT_EQ(bob_rows("SELECT kind || ': ' || text FROM activity ORDER BY id DESC LIMIT 1"),
            "offloaded: Removed 2 downloaded files from " + dest.string());
  EXPECT_TRUE(bob.core.t.state->services().holdings_changed);
  // The holdings flag is set without the event that would announce changed shares.
  EXPECT_EQ(bob.core.count("shares-changed"), 0);

  // With the place gone, a second removal finds nothing and reports that instead of succeeding
  // with 0 files.
  auto again = remove(ws.value, ann_doc(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), k_not_a_leftover);
}

TEST_F(LeftoversTest, ACompleteRemovalTidiesUpToTheDownloadsRoot) {
  bob.core.t.set("downloads_root", bob_root.string());
  // Never announced, so the document is missing from a listing that succeeds, which is enough to
  // make it a leftover.
  const fs::path dest = downloaded(ann_doc(1), "Film/Gone", {{"a.mov", "1"}, {"sub/b.mov", "2"}});
  auto counts = remove(ws.value, ann_doc(1));
  ASSERT_TRUE(counts) << counts.error().full_text();
  EXPECT_EQ(counts->files, 2u);
  // Once its files are gone, "sub", "Gone" and then "Film" are empty and removed in turn; the
  // downloads root itself stays, though it is empty too.
  EXPECT_FALSE(fs::exists(bob_root / "Film"));
  EXPECT_TRUE(fs::exists(bob_root));
}

TEST_F(LeftoversTest, AFileThisPcSharesAsItsOwnIsNeverRemoved) {
  const fs::path dest = downloaded(ann_doc(1), "Mixed", {{"a.mov", "received"}});
  test::put_file(dest / "mine.mov", "mine");
  // An unfinished download expected it too, but Bob publishes it in a share of his own.
  const std::string expected = R"({"mine.mov":")" + engine::blobs::sha256_hex("mine") + R"("})";
  add_pull(bob.core.t, ann_doc(1), expected.c_str(), ws.value);
  core::ShareEntry own;
  own.folder = dest.string();
  own.snapshot.emplace();
  own.snapshot->files.push_back({"mine.mov", 4, 0, "", ""});
  // Also in Bob's share, yet it is deleted below, because it has a received row and so isn't a
  // file of his own.
  own.snapshot->files.push_back({"a.mov", 8, 0, "", ""});
  own.published = true;
  // The shared pointer lets the posted function carry the entry and move it into the table when it
  // runs.
  auto held = std::make_shared<core::ShareEntry>(std::move(own));
  bob.core.app.share_table().post(
      [held](core::ShareTable::Map& entries) { entries.emplace(99, std::move(*held)); });
  auto counts = remove(ws.value, ann_doc(1));
  ASSERT_TRUE(counts) << counts.error().full_text();
  // Only a.mov is counted, with the 8 bytes of "received". mine.mov never reaches the deletion
  // list, so it isn't reported as kept either.
  EXPECT_EQ(*counts, (OffloadCounts{1, 8, {}}));
  EXPECT_EQ(test::read_file(dest / "mine.mov"), "mine");
}

class LeftoversUnlistedTest : public LeftoversTest {
 protected:
  // Each listing of a workspace's documents fails, while the list of workspaces itself still
  // succeeds.
  LeftoversUnlistedTest() : LeftoversTest({"--fail-request", "GET /v1/workspaces/*/docs 500"}) {}
};

TEST_F(LeftoversUnlistedTest, AWorkspaceWhoseDocumentsCantBeListedHasNoLeftover) {
  downloaded(ann_doc(1), "Never announced", {{"a.mov", "1"}});
  downloaded("share:5:1", "Left", {{"d.mov", "12"}}, k_left);
  auto listed = leftovers();
  ASSERT_TRUE(listed) << listed.error().full_text();
  // The unannounced download would be a leftover if the documents could be read. The one in the
  // left workspace needs no such listing, so it is still found.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].workspace, k_left);
  // Removal relies on the same listing, so what can't be confirmed as gone can't be deleted.
  auto refused = remove(ws.value, ann_doc(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), k_not_a_leftover);
  EXPECT_TRUE(fs::exists(bob_root / "Never announced" / "a.mov"));
}

TEST(OpenElsewhereError, NamesThePathTheErrorAndTheLikelyCause) {
  const base::Error e =
      open_elsewhere_error("/d/a.mov", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(e.message(),
            "/d/a.mov: Permission denied (is it open in another program, such as Resolve?)");
}

}  // namespace
}  // namespace montaro::storage
