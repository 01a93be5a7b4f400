// Discarding Bob's changes to "Ep 12" against the stand-in service: his library copy is a fixture
// database, and the newest version is a pack in his own shared folder of the project.

#include "app/checkout/discard.hpp"

#include <gtest/gtest.h>

#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/testing/library_test.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/shares/share_db.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// Bob is the one who discards. Ann is the second member: she holds the lock in one test, and her
// client is used to look at the service's documents.
class DiscardChanges : public testing::BobsLibraryTest {
 protected:
  base::Result<std::optional<std::string>> discard(std::string project = "p1") {
    return bob.wait(discard_changes(bob.core.app, ws.value, std::move(project)));
  }

  // Bob's copy as the last bring-in left it, then changed on his PC.
  fs::path changed_copy() {
    // Claimed through the real function, so the record has its names before the copy exists. The
    // check below ties the fixture's `copy` path to the folder the code under test will work out.
    const fs::path claimed =
        claim_library_folder(state(), library, ws.value, "p1", "Film", "Ep 12").value();
    EXPECT_EQ(claimed, copy);
    make_copy();
    // Hashed before the database is changed below. The recorded hash then no longer matches, which
    // is what makes discarded_kind treat the copy as holding the only changes.
    const std::string hash = engine::blobs::sha256_file_hex(copy / "Project.db").value();
    update_local_state(state(), ws.value, "p1", [&](Local& l) {
      // A filler digest that the tests can tell from a real pack's.
      l.base = std::string(64, 'c');
      l.db_sha = hash;
      l.checked_out = true;
      l.seen_open = true;
      return true;
    });
    EXPECT_TRUE(resolve::testing::change_project_db(copy / "Project.db",
                                                    "UPDATE SM_Project SET ProjectVersion = 99"));
    return copy;
  }

  // Asks through Ann's client, so the answer comes from the service's documents and not from Bob's
  // own record.
  bool lock_doc() {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    for (const server::Doc& doc : *docs) {
      if (doc.id == "lock:p1") return true;
    }
    return false;
  }
  base::Status take(Pc& pc) {
    return pc.wait(take_lock(pc.core.app, *pc.core.t.state, ws.value, "p1", std::nullopt, false));
  }
};

TEST_F(DiscardChanges, TheCopyIsKeptAsideTheLockGivenBackAndTheNewestBroughtBack) {
  ASSERT_TRUE(take(bob));
  changed_copy();
  const std::string changed = test::read_file(copy / "Project.db");
  // The read-only copy lies under the same workspace folder as the project's copy. It is put there
  // to show that a discard leaves it alone.
  const fs::path read_only = read_only_project_folder(library, "Film", "Ep 12");
  test::put_file(read_only / "Project.db", "read-only copy");
  const std::string digest = share_pack();

  auto discarded = discard();
  ASSERT_TRUE(discarded) << discarded.error().full_text();
  ASSERT_TRUE(*discarded);
  const fs::path aside(**discarded);
  EXPECT_EQ(aside.parent_path(), library / ".montaro" / "previous");
  EXPECT_EQ(test::read_file(aside / "Project.db"), changed);
  // The marker is there because the database was changed after its hash was recorded; it keeps
  // this aside from being pruned.
  EXPECT_TRUE(fs::exists(aside / k_unversioned_marker));

  // The newest version is the copy now, and the record says so.
  auto summary = resolve::project_summary(copy / "Project.db");
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->project_name, "Ep 12");
  // Bob's change had set the version to 99, so 40 shows that his database is no longer the one in
  // place.
  EXPECT_EQ(summary->project_version, 40);
  const Local local = read_local_state(state(), ws.value, "p1");
  EXPECT_FALSE(local.checked_out);
  EXPECT_FALSE(local.seen_open);
  // The filler base from changed_copy has given way to the digest of the shared pack.
  EXPECT_EQ(local.base, digest);
  EXPECT_EQ(local.db_sha, engine::blobs::sha256_file_hex(copy / "Project.db").value());

  EXPECT_FALSE(lock_doc());
  EXPECT_EQ(test::read_file(read_only / "Project.db"), "read-only copy");
  EXPECT_EQ(entries().back(), "Discarded the changes to Ep 12 on this PC and gave it back");
  EXPECT_GE(bob.core.count("versions-changed"), 1);
  // Bringing the pack in must leave no work folder behind.
  EXPECT_TRUE(fs::is_empty(library / ".montaro" / "work"));
}

TEST_F(DiscardChanges, WithoutACopyOrAPackHereTheRecordIsStillClearedAndAnothersLockStays) {
  ASSERT_TRUE(take(ann));
  // Only the record is written, with no folder on disk. The copy's path comes from these names,
  // and set_project_aside answers none because nothing is there.
  update_local_state(state(), ws.value, "p1", [](Local& l) {
    l.ws_name = "Film";
    l.name = "Ep 12";
    l.checked_out = true;
    l.adopt = true;
    l.error = "earlier";
    return true;
  });
  auto discarded = discard();
  ASSERT_TRUE(discarded) << discarded.error().full_text();
  EXPECT_FALSE(*discarded);
  // Starts from a default Local and sets the two names alone, so the comparison also fails if a
  // flag, hash or error survives the discard.
  Local cleared;
  cleared.ws_name = "Film";
  cleared.name = "Ep 12";
  EXPECT_EQ(read_local_state(state(), ws.value, "p1"), cleared);
  // Ann holds this lock, so for Bob it isn't `mine` and the release is skipped.
  EXPECT_TRUE(lock_doc());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(entries().back(), "Discarded the changes to Ep 12 on this PC and gave it back");
}

TEST_F(DiscardChanges, RefusesWhatCantBeDiscarded) {
  // Neither an empty id nor "artifacts" names a project, and both are refused before anything is
  // set aside.
  for (const char* place : {"", "artifacts"}) {
    EXPECT_EQ(test::error_text_of(discard(place)), "Versions belong to a project.");
  }
  ASSERT_TRUE(take(bob));
  changed_copy();
  const Local before = read_local_state(state(), ws.value, "p1");
  {
    // Holds the database open for this block only, so the project counts as in use during the
    // call.
    test::HeldOpen held(copy / "Project.db");
    EXPECT_EQ(test::error_text_of(discard()), "Ep 12 is open in Resolve: close it first.");
  }
  EXPECT_TRUE(fs::exists(copy / "Project.db"));
  // Comparing the whole record shows that the refusal came before the step that clears it.
  EXPECT_EQ(read_local_state(state(), ws.value, "p1"), before);
  EXPECT_TRUE(lock_doc());

  fs::remove_all(library / "Resolve Projects");
  // rfind with position 0 is a prefix test, so the rest of the sentence may change without
  // breaking this.
  EXPECT_EQ(test::error_text_of(discard()).rfind("Set up Montaro's Resolve library on this PC", 0),
            0u);
}

TEST_F(DiscardChanges, APackOfAnotherResolveVersionFailsAfterTheCopyWasSetAside) {
  ASSERT_TRUE(take(bob));
  changed_copy();
  Manifest manifest;
  // Differs from the version the environment variable gives this PC below, which makes the pack
  // unacceptable here.
  manifest.resolve_version = "18.6.6.7";
  share_pack(manifest);
  test::EnvGuard version("MONTARO_RESOLVE_VERSION", "19.1.3.7");
  EXPECT_EQ(test::error_text_of(discard()),
            "This version was saved with DaVinci Resolve 18.6.6.7, and this PC has 19.1.3.7. "
            "Montaro only hands a project between the same Resolve version (others aren't tested "
            "yet): update Resolve so both PCs match.");
  // The refusal comes in the second stage. By then the copy has moved, the lock is back and the
  // record is cleared, and none of that is undone.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(lock_doc());
  EXPECT_FALSE(read_local_state(state(), ws.value, "p1").checked_out);
  // Calling back() on an empty list is undefined, so emptiness is tested first. The activity line
  // is written only when both stages succeed.
  EXPECT_TRUE(entries().empty() ||
              entries().back() != "Discarded the changes to Ep 12 on this PC and gave it back");
}

}  // namespace
}  // namespace montaro::checkout
