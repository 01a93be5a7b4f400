// Checking a project in against the stand-in service: Bob, an editor, holds "Ep 12" and checks in
// his library copy, made here as a Resolve project database.

#include "app/checkout/check_in.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/testing/library_test.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/resolve/resolve_library.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

class CheckIn : public testing::BobsLibraryTest {
 protected:
  void SetUp() override {
    BobsLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    make_copy();
  }

  base::Status take() {
    return bob.wait(take_lock(bob.core.app, state(), ws.value, "p1", std::nullopt, false));
  }
  base::Result<CheckInResult> check_in(bool hand_back, std::string project = "p1",
                                       CheckInHooks hooks = {}) {
    return bob.wait(
        checkout::check_in(bob.core.app, ws.value, std::move(project), hand_back, std::move(hooks)));
  }
  std::vector<fs::path> versions() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(files.path() / "downloads", ec)) {
      if (entry.path().extension() == ".montaro-resolve") out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(CheckIn, AChangedCopyTravelsAsAPackAndAnUnchangedOneIsOnlyHandedBack) {
  ASSERT_TRUE(take());
  auto placed = check_in(false);
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(placed->version, "Ep 12 v1 (Bob).montaro-resolve");
  EXPECT_FALSE(placed->released);
  ASSERT_EQ(versions().size(), 1u);

  // The pack holds the copy as it is, and the record says which database is in a version.
  const fs::path unpacked = files.path() / "unpacked";
  auto manifest = read_version_pack(versions()[0], unpacked);
  ASSERT_TRUE(manifest) << manifest.error().full_text();
  EXPECT_EQ(manifest->name, "Ep 12");
  EXPECT_EQ(manifest->saved_by, "bob@example.com");
  EXPECT_EQ(manifest->project_version, 12);
  const std::string db = engine::blobs::sha256_file_hex(copy / "Project.db").value();
  EXPECT_EQ(engine::blobs::sha256_file_hex(unpacked / "Project.db").value(), db);
  Local record = local();
  EXPECT_EQ(record.db_sha, db);
  EXPECT_EQ(record.base, engine::blobs::sha256_file_hex(versions()[0]).value());
  EXPECT_EQ(record.name, "Ep 12");
  EXPECT_EQ(record.ws_name, "Film");

  // Nothing changed since: a second check-in places nothing and, handing back, frees it.
  auto again = check_in(true);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_FALSE(again->version);
  EXPECT_TRUE(again->released);
  EXPECT_EQ(versions().size(), 1u);
  EXPECT_FALSE(local().checked_out);
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "Took Ep 12: others see that you're working on it",
                           "Checked in Ep 12: version 1 (Ep 12 v1 (Bob).montaro-resolve)",
                           "Checked Ep 12 back in: others can edit it now"}));

  // A change handed back marks the lock as on its way instead.
  ASSERT_TRUE(take());
  change_copy();
  auto sent = check_in(true);
  ASSERT_TRUE(sent) << sent.error().full_text();
  EXPECT_EQ(sent->version, "Ep 12 v2 (Bob).montaro-resolve");
  EXPECT_FALSE(sent->released);
  EXPECT_TRUE(returning());
  // No work folder stays behind.
  EXPECT_TRUE(fs::is_empty(library / ".montaro" / "work"));
}

TEST_F(CheckIn, RefusesWhatIsNotThisUsersToCheckIn) {
  EXPECT_EQ(check_in(true, "artifacts").error().full_text(), "Versions belong to a project.");
  EXPECT_EQ(check_in(true, "").error().full_text(), "Versions belong to a project.");

  // Nobody holds it: the copy keeps its changes and the record says why.
  const std::string gone =
      "Ep 12 isn't checked out to you any more, so your changes weren't checked in. They're "
      "still in your copy on this PC: open it to edit to check it out again.";
  EXPECT_EQ(check_in(true).error().full_text(), gone);
  EXPECT_EQ(local().error, gone);
  EXPECT_FALSE(local().checked_out);

  // The creator took it over.
  ASSERT_TRUE(ann.wait(take_lock(ann.core.app, *ann.core.t.state, ws.value, "p1", std::nullopt,
                                 false)));
  EXPECT_EQ(check_in(true).error().full_text(),
            "Ann took Ep 12 over, so your changes weren't checked in. They're still in your copy "
            "on this PC.");
  EXPECT_TRUE(versions().empty());
}

TEST_F(CheckIn, PacksNothingWhileAProgramHoldsTheDatabaseOpen) {
  ASSERT_TRUE(take());
  {
    // This program's own reads (the page's digest of the copy) are no program holding it.
    const base::UniqueFd own(::open((copy / "Project.db").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(own);
    EXPECT_FALSE(resolve::project_db_in_use(copy));
  }
  test::HeldOpen held(copy / "Project.db");
  auto refused = check_in(true);
  EXPECT_EQ(refused.error().full_text(),
            "Ep 12 is still open in Resolve: close it first (Resolve saves it as it closes).");
  // Coded, so the service tries again after the next close instead of giving up.
  EXPECT_EQ(refused.error().code(), LockError::copy_in_use);
  EXPECT_TRUE(versions().empty());
}

TEST_F(CheckIn, ACopyWrittenWhileItIsPackedSendsNothing) {
  ASSERT_TRUE(take());
  CheckInHooks hooks;
  // A write that grows the file: its time alone may not move within the clock's grain.
  hooks.copied = [&](const fs::path& db_folder) {
    ASSERT_TRUE(resolve::testing::change_project_db(
        db_folder / "Project.db", "CREATE TABLE grown(x); INSERT INTO grown VALUES (zeroblob(65536))"));
  };
  auto refused = check_in(true, "p1", hooks);
  EXPECT_EQ(refused.error().full_text(),
            "Montaro couldn't check Ep 12 in: the project changed while Montaro copied it (was it "
            "opened?); nothing was sent");
  EXPECT_EQ(refused.error().code(), LockError::copy_in_use);
  EXPECT_TRUE(versions().empty());
  EXPECT_TRUE(fs::is_empty(library / ".montaro" / "work"));
  // The change is still there, and the next check-in sends it.
  auto sent = check_in(true);
  ASSERT_TRUE(sent) << sent.error().full_text();
  EXPECT_EQ(sent->version, "Ep 12 v1 (Bob).montaro-resolve");
}

TEST_F(CheckIn, WithoutACopyOrALibraryThereIsNothingToCheckIn) {
  ASSERT_TRUE(take());
  fs::remove_all(copy);
  EXPECT_EQ(check_in(true).error().full_text(), "There's no copy of Ep 12 on this PC to check in.");
  fs::remove_all(library);
  EXPECT_EQ(check_in(true).error().full_text().rfind("Set up Montaro's Resolve library on this PC "
                                                     "first",
                                                     0),
            0u);
}

}  // namespace
}  // namespace montaro::checkout
