// Opening "Ep 12" on Bob's PC against the stand-in service: his library is a fixture folder, and
// the project's versions are packs in his own shared folder of the project, announced by his PC.

#include "app/checkout/open_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "app/checkout/library_folder_claim.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/lock_changes.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/returning_record.hpp"
#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/checkout/versions/testing/zeros_pack.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/copy_self_check.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "app/shares/share_db.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"
#include "app/checkout/testing/library_test.hpp"

namespace montaro::resolve {
// GoogleTest finds this by the argument's namespace, so it must stay in `montaro::resolve`. It
// makes a failed comparison of schemas list readable entries.
void PrintTo(const SchemaEntry& entry, std::ostream* out) {
  *out << entry.type << " " << entry.name;
}
}  // namespace montaro::resolve

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// The later fields have defaults, so a test can stop after the name and time. `modified_ms` is
// what ranks the packs, and `timeline_paths` are the media the packed database refers to.
struct TestPack {
  std::string name;
  std::int64_t modified_ms = 0;
  Manifest manifest{};
  std::vector<std::string> timeline_paths{};
  resolve::testing::FixtureLayout layout = resolve::testing::FixtureLayout::readers;
  std::string bytes{};  // the pack file as it is, when not empty
};

// Each test runs the real opening on Bob's PC and then looks at what it left behind: the reply,
// the files in the library, the lock, the local record and the activity entries. The helpers put
// these into a chosen state beforehand.
class OpenProject : public testing::BobsLibraryTest {
 protected:
  base::Result<OpenReply> open(bool read_only, std::string project = "p1") {
    // Runs the coroutine to its end, so the tests can read the outcome like that of a plain call.
    return bob.wait(open_library_project(bob.core.app, ws.value, std::move(project), read_only));
  }

  // The packs, newest first by their times, in one shared folder of the project on `pc`; the
  // files are made only on Bob's PC. Answers their digests.
  std::vector<std::string> share_packs(const std::vector<TestPack>& packs, Pc* pc = nullptr) {
    if (pc == nullptr) pc = &bob;
    const fs::path folder = files.path() / "Project versions (Bob)";
    fs::create_directories(folder);
    std::vector<testing::ListedFile> listed;
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < packs.size(); ++i) {
      resolve::testing::ProjectFixture project;
      project.name = "Ep 12 at Ann's";
      // The version number tells the packs apart after a bring-in: the first pack holds 40, the
      // second 41.
      project.version = 40 + static_cast<std::int64_t>(i);
      project.timeline_paths = packs[i].timeline_paths;
      project.layout = packs[i].layout;
      const fs::path db = source_db(i);
      fs::create_directories(db.parent_path());
      EXPECT_TRUE(resolve::testing::write_project_db(db, project));
      const fs::path pack = folder / packs[i].name;
      // Raw bytes replace the packed database, which lets a test share a file the normal writer
      // wouldn't produce.
      if (packs[i].bytes.empty()) {
        EXPECT_TRUE(write_version_pack(packs[i].manifest, db, pack));
      } else {
        test::write_file(pack, packs[i].bytes);
      }
      // The digest is that of the pack file, the same value the local record keeps as `base`.
      digests.push_back(engine::blobs::sha256_file_hex(pack).value());
      listed.push_back({packs[i].name, fs::file_size(pack), digests.back(),
                        static_cast<std::uint64_t>(packs[i].modified_ms)});
    }
    std::int64_t share = 1;
    // Only Bob's own folder is entered in his share database. For another PC, just the document is
    // published, so Bob knows of the pack from its listing alone.
    if (pc == &bob) {
      auto connection = state().lock_database();
      share = shares::insert_share(connection->db, folder.string(), ws.value, "p1").value();
    }
    const server::Doc doc =
        testing::share_doc(std::stoll(*pc->core.setting("server_device_id")), share, "p1", listed);
    auto put = documents::put_workspace_doc(pc->client(), ws, doc.id, "project:p1", doc.body);
    EXPECT_TRUE(put) << put.error().full_text();
    return digests;
  }
  // The database packed as the `i`th pack.
  fs::path source_db(std::size_t i) const {
    // Kept next to the packs, so a test can compare the brought-in copy with its source.
    return files.path() / ("db" + std::to_string(i)) / "Project.db";
  }
  std::string share_pack(TestPack pack = {"Ep 12 v3 (Ann).montaro-resolve", 5000}) {
    return share_packs({pack}).front();
  }

  // Bob's editable copy as a bring-in of `base` left it, changed on his PC when `changed`.
  fs::path copy_from(const std::string& base, bool changed) {
    const fs::path claimed =
        claim_library_folder(state(), library, ws.value, "p1", "Film", "Ep 12").value();
    EXPECT_EQ(claimed, copy);
    make_copy();
    // Hashed before the change below, so a changed copy no longer matches its recorded `db_sha`.
    // That difference is what marks it as holding work from this PC.
    const std::string hash = engine::blobs::sha256_file_hex(copy / "Project.db").value();
    update_local_state(state(), ws.value, "p1", [&](Local& l) {
      l.base = base;
      l.db_sha = hash;
      return true;
    });
    if (changed) {
      // 99 is a version number none of the packs has, so it can't be mistaken for a brought-in
      // one.
      EXPECT_TRUE(resolve::testing::change_project_db(copy / "Project.db",
                                                      "UPDATE SM_Project SET ProjectVersion = 99"));
    }
    return copy;
  }

  std::string name_of(const std::string& email) {
    // Looks the name up the way the refusals do, so the expected sentences don't depend on how a
    // member's name is formed.
    auto view = project_workspace_view(state(), ws.value);
    EXPECT_TRUE(view) << view.error().full_text();
    return member_name(view->members, email);
  }
  // Bob's activity entries about Resolve, oldest first.
  std::vector<std::string> resolve_entries() {
    auto connection = state().lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 100);
    std::vector<std::string> out;
    if (rows) {
      for (const core::Activity& row : *rows) {
        // Entries arrive newest first, and putting each at the front turns them round. With that,
        // `back()` is the latest.
        if (row.kind == "resolve") out.insert(out.begin(), row.text);
      }
    }
    return out;
  }
  base::Status take(Pc& pc) {
    return pc.wait(take_lock(pc.core.app, *pc.core.t.state, ws.value, "p1", std::nullopt, false));
  }
  // The lock of `pc`'s user in its returning form.
  void put_returning(Pc& pc, const std::string& file_name) {
    core::AppState& s = *pc.core.t.state;
    const WorkspaceView view = project_workspace_view(s, ws.value).value();
    // `ASSERT_TRUE` needs a function without a result, and it ends only this helper, not the test
    // that called it.
    ASSERT_TRUE(pc.wait(put_lock(pc.core.app, s, view, "p1", file_name, ws.value)));
    // The digest is a filler of the right length; the tests look only at the file name.
    ASSERT_TRUE(set_returning(s, ws.value, "p1", file_name, std::string(64, 'e')));
  }
  std::vector<fs::path> asides() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With an error code, a missing folder gives an empty list: nothing has been set aside.
    for (const auto& entry : fs::directory_iterator(library / ".montaro" / "previous", ec)) {
      out.push_back(entry.path());
    }
    return out;
  }

  // Points Resolve's support folder at a path that doesn't exist; the openings below then answer
  // the launch word "demo".
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", "/nonexistent/resolve-support"};
  // Built from `library`, which belongs to the base class and so exists before this member is set.
  const fs::path read_only_folder = library / "Resolve Projects" / "Users" / "guest" / "Projects" /
                                    "Film" / "Read-only" / "Ep 12 (read-only)";
};

TEST_F(OpenProject, ForEditingBringsTheNewerPackInTakesTheLockAndRecordsTheOpening) {
  const fs::path here_clip = files.path() / "here.mov";
  test::put_file(here_clip, "clip");
  // Version 3 is newer than version 2, on which Bob's changed copy is based, so the copy is out of
  // date and must be replaced. Of the two media paths only the missing one may be reported as
  // offline, since `here.mov` exists.
  const std::vector<std::string> digests = share_packs(
      {{"Ep 12 v3 (Ann).montaro-resolve", 9000, {}, {here_clip.string(), "/missing/clip.mov"}},
       {"Ep 12 v2 (Ann).montaro-resolve", 5000}});
  copy_from(digests[1], true);
  // Read after the change, as this is the content that must turn up in the folder set aside.
  const std::string changed = test::read_file(copy / "Project.db");

  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_EQ(opened->launch, "demo");
  EXPECT_EQ(opened->folder, "Film");
  EXPECT_EQ(opened->project_name, "Ep 12");
  EXPECT_FALSE(opened->needs);
  EXPECT_EQ(opened->offline, std::vector<std::string>{"/missing/clip.mov"});
  ASSERT_TRUE(opened->kept);
  const fs::path kept(*opened->kept);
  EXPECT_EQ(kept.parent_path(), library / ".montaro" / "previous");
  EXPECT_EQ(test::read_file(kept / "Project.db"), changed);

  auto summary = resolve::project_summary(copy / "Project.db");
  ASSERT_TRUE(summary) << summary.error().full_text();
  // The pack calls the project "Ep 12 at Ann's", so this shows that the bring-in gives it the
  // workspace's name.
  EXPECT_EQ(summary->project_name, "Ep 12");
  // 40 is the newest pack; 41 would be the older one and 99 Bob's changed copy.
  EXPECT_EQ(summary->project_version, 40);
  const Local local = read_local_state(state(), ws.value, "p1");
  EXPECT_EQ(local.base, digests[0]);
  // The recorded hash must match the finished copy, or the next opening would take an untouched
  // copy for a changed one.
  EXPECT_EQ(local.db_sha, engine::blobs::sha256_file_hex(copy / "Project.db").value());
  EXPECT_EQ(local.ws_name, "Film");
  EXPECT_EQ(local.name, "Ep 12");
  EXPECT_TRUE(local.checked_out);
  EXPECT_FALSE(local.seen_open);

  const std::optional<Lock> held = lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->mine);
  EXPECT_EQ(held->version, "Ep 12 v3 (Ann).montaro-resolve");
  EXPECT_EQ(resolve_entries().back(), "Opened Ep 12 in Resolve to edit (checked out)");
  EXPECT_GE(bob.core.count("versions-changed"), 1);
  // Nothing half-made may stay in the work folder.
  EXPECT_TRUE(fs::is_empty(library / ".montaro" / "work"));
}

TEST_F(OpenProject, ReadOnlyWhileAnotherHoldsTheLockLeavesTheLockAndTheRecord) {
  ASSERT_TRUE(take(ann));
  share_pack();
  // Compared as a whole afterwards, so any field a read-only opening wrote would be noticed.
  const Local before = read_local_state(state(), ws.value, "p1");

  auto opened = open(true);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_EQ(opened->launch, "demo");
  EXPECT_EQ(opened->folder, "Film \u203a Read-only");
  EXPECT_EQ(opened->project_name, "Ep 12 (read-only)");
  auto summary = resolve::project_summary(read_only_folder / "Project.db");
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->project_name, "Ep 12 (read-only)");
  // Not even the folder of the editing copy may appear.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_local_state(state(), ws.value, "p1"), before);
  ASSERT_TRUE(lock());
  EXPECT_FALSE(lock()->mine);
  EXPECT_EQ(resolve_entries().back(), "Opened Ep 12 in Resolve read-only");
}

// The refusals are met one after another, each step adding what the next one needs: a bad project
// id, no version yet, Ann editing, Ann's version on its way, and at last no library. The checks in
// between show that none of the refused openings left a copy, a record or an entry.
TEST_F(OpenProject, RefusesBeforeChangingAnything) {
  for (const char* place : {"", "artifacts"}) {
    EXPECT_EQ(test::error_text_of(open(false, place)), "Versions belong to a project.");
  }
  EXPECT_EQ(test::error_text_of(open(false)),
            "Ep 12 has no Resolve project in Montaro yet: start one first.");

  share_pack();
  const std::string ann_name = name_of("ann@example.com");
  ASSERT_TRUE(take(ann));
  EXPECT_EQ(
      test::error_text_of(open(false)),
      ann_name + " is editing Ep 12. Open it read-only, or ask " + ann_name + " to close it.");
  put_returning(ann, "Ep 12 v4 (Ann).montaro-resolve");
  EXPECT_EQ(test::error_text_of(open(false)),
            ann_name +
                " just checked Ep 12 in, and Ep 12 v4 (Ann).montaro-resolve is on its way. You can "
                "open it to edit once it's listed here (usually within a minute).");
  EXPECT_FALSE(fs::exists(copy / "Project.db"));
  EXPECT_FALSE(read_local_state(state(), ws.value, "p1").checked_out);
  EXPECT_TRUE(resolve_entries().empty());

  // Comes last because each earlier step needs the library. The library's sentence wins although
  // Ann's lock is still there, as the library is looked for before the lock.
  fs::remove_all(library / "Resolve Projects");
  EXPECT_EQ(
      test::error_text_of(open(false)).rfind("Set up Montaro's Resolve library on this PC", 0), 0u);
}

TEST_F(OpenProject, APackNotOnThisPcIsAskedForAndNothingChanges) {
  // Listed by Ann's PC: Bob has no copy of the file.
  share_packs({{"Ep 12 v3 (Ann).montaro-resolve", 5000}}, &ann);
  // The helper writes the file where Bob could read it, so it is removed to leave only Ann's
  // listing.
  fs::remove(files.path() / "Project versions (Bob)" / "Ep 12 v3 (Ann).montaro-resolve");

  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_FALSE(opened->launch);
  EXPECT_EQ(opened->folder, "Film");
  ASSERT_TRUE(opened->needs);
  // The missing pack is named as a version, and no clips are asked for: which media it uses can't
  // be known before it can be read.
  ASSERT_TRUE(opened->needs->version);
  EXPECT_EQ(opened->needs->version->name, "Ep 12 v3 (Ann).montaro-resolve");
  EXPECT_TRUE(opened->needs->clips.empty());
  // The opening stops before the lock is taken, so waiting for a download doesn't block anyone
  // else.
  EXPECT_FALSE(lock());
  EXPECT_FALSE(read_local_state(state(), ws.value, "p1").checked_out);
  EXPECT_TRUE(resolve_entries().empty());
  EXPECT_EQ(bob.core.count("versions-changed"), 0);
}

TEST_F(OpenProject, MediaNotDownloadedYetAreAskedForAndNothingChanges) {
  // Ann's shared folder of the project holds the clip the newest version uses.
  const server::Doc media = testing::share_doc(std::stoll(*ann.core.setting("server_device_id")), 7,
                                               "p1", {{"Day 1/clip.mov", 2048, "", 4000}});
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, media.id, "project:p1", media.body));
  // The pack itself is on Bob's PC, so the opening gets as far as reading its media. The path was
  // written on a Windows PC, yet its end matches "Day 1/clip.mov" in Ann's listing, so it counts
  // as not downloaded and not as offline.
  share_pack({"Ep 12 v3 (Ann).montaro-resolve",
              5000,
              {},
              {"C:\\Work\\Project versions\\Day 1\\clip.mov"}});

  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_FALSE(opened->launch);
  ASSERT_TRUE(opened->needs);
  // Just one kind of need is set at a time: the version is here, so only clips are listed.
  EXPECT_FALSE(opened->needs->version);
  ASSERT_EQ(opened->needs->clips.size(), 1u);
  EXPECT_EQ(opened->needs->clips[0].doc_id, media.id);
  EXPECT_EQ(opened->needs->clips[0].paths, std::vector<std::string>{"Day 1/clip.mov"});
  EXPECT_FALSE(fs::exists(copy / "Project.db"));
  EXPECT_FALSE(lock());
  EXPECT_TRUE(resolve_entries().empty());
  EXPECT_EQ(bob.core.count("versions-changed"), 0);
}

TEST_F(OpenProject, AFailedBringInRemovesOnlyALockThisCallWroteFresh) {
  // A difference in Resolve versions is found during the bring-in itself, after a fresh lock has
  // been written. That makes it a failure from which the lock must be given up again.
  Manifest other_resolve;
  other_resolve.resolve_version = "18.6.6.7";
  share_pack({"Ep 12 v3 (Ann).montaro-resolve", 5000, other_resolve});
  test::EnvGuard version("MONTARO_RESOLVE_VERSION", "19.1.3.7");
  const std::string mismatch =
      "This version was saved with DaVinci Resolve 18.6.6.7, and this PC has 19.1.3.7. Montaro "
      "only hands a project between the same Resolve version (others aren't tested yet): update "
      "Resolve so both PCs match.";

  // Nobody held it: the lock this call took is gone again.
  EXPECT_EQ(test::error_text_of(open(false)), mismatch);
  // This would still find a lock if the failed opening didn't delete the one it wrote.
  EXPECT_FALSE(lock());

  // Bob's own lock on its way back stays as it was, with his PC's record of it.
  put_returning(bob, "Ep 12 v2 (Bob).montaro-resolve");
  EXPECT_EQ(test::error_text_of(open(false)), mismatch);
  const std::optional<Lock> held = lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->mine);
  // The hand-back must survive in full. Had the lock been taken before the bring-in, `returning`
  // would be gone and Bob's version would look as if it were being edited again.
  EXPECT_EQ(held->returning, "Ep 12 v2 (Bob).montaro-resolve");
  auto record = read_returning(state(), ws.value, "p1");
  ASSERT_TRUE(record);
  // The check before it says the record could be read, this one that there is a record.
  EXPECT_TRUE(*record);

  EXPECT_FALSE(read_local_state(state(), ws.value, "p1").checked_out);
  EXPECT_TRUE(resolve_entries().empty());
}

TEST_F(OpenProject, AReturningLockOfThisUserIsTakenAgainOnceTheCopyIsInPlace) {
  share_pack();
  put_returning(bob, "Ep 12 v2 (Bob).montaro-resolve");
  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  const std::optional<Lock> held = lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->mine);
  // Taking the lock again ends the hand-back, so the project counts as being edited once more.
  EXPECT_FALSE(held->returning);
  // The lock now names the version brought in, not the one Bob was handing back.
  EXPECT_EQ(held->version, "Ep 12 v3 (Ann).montaro-resolve");
  EXPECT_TRUE(fs::exists(copy / "Project.db"));
}

TEST_F(OpenProject, ACopyResolveHasOpenIsNeitherRefreshedNorMarked) {
  share_pack();
  // This base matches no pack, so the copy would be replaced if Resolve didn't have it open. The
  // test thus shows that being in use comes before being out of date.
  copy_from(std::string(64, 'c'), true);
  const std::string before = test::read_file(copy / "Project.db");
  {
    // Held only within this block: the database must be open while the opening runs and is let go
    // before the file is read again.
    test::HeldOpen held(copy / "Project.db");
    auto opened = open(false);
    ASSERT_TRUE(opened) << opened.error().full_text();
    EXPECT_EQ(opened->launch, "demo");
    // Offline media are worked out from the pack, which isn't read at all on this path.
    EXPECT_TRUE(opened->offline.empty());
    EXPECT_FALSE(opened->kept);
  }
  EXPECT_EQ(test::read_file(copy / "Project.db"), before);
  EXPECT_TRUE(read_local_state(state(), ws.value, "p1").seen_open);
  // The lock is still taken, since Bob is going to edit the open copy.
  ASSERT_TRUE(lock());
  EXPECT_TRUE(lock()->mine);
}

TEST_F(OpenProject, AnUpToDateCopyIsOpenedAsItIsAndTheHeldLockKept) {
  const std::string digest = share_pack();
  // The base is the newest pack and the copy has changes. It must be kept, or opening a project
  // twice would set Bob's own work aside.
  copy_from(digest, true);
  const std::string before = test::read_file(copy / "Project.db");
  // Bob holds it already: the lock is not written again.
  ASSERT_TRUE(take(bob));
  const std::int64_t since = lock()->since_ms;

  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_FALSE(opened->kept);
  EXPECT_EQ(test::read_file(copy / "Project.db"), before);
  // The same time as before shows that the lock wasn't written a second time.
  EXPECT_EQ(lock()->since_ms, since);
  EXPECT_TRUE(read_local_state(state(), ws.value, "p1").checked_out);
}

TEST_F(OpenProject, WhatStoodInTheCopysPlaceIsSetAsideNotDeleted) {
  share_pack();
  // A folder without a database isn't a copy to refresh, but it may hold somebody's files, so it
  // has to be moved away whole.
  test::put_file(copy / "notes.txt", "mine");

  auto opened = open(false);
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_TRUE(fs::exists(copy / "Project.db"));
  const std::vector<fs::path> aside = asides();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0] / "notes.txt"), "mine");
}

TEST_F(OpenProject, TheCopyOfAnotherPcsDatabaseKeepsItsTablesAndRowsButNoTriggerOrView) {
  // The writers' layout brings an index, a view and a trigger that changes SM_Project.Locked
  // whenever a MediaFilePath is updated.
  share_pack({"Ep 12 v3 (Ann).montaro-resolve",
              5000,
              {},
              {"C:\\Media\\a.mov", "C:\\Media\\b.mov"},
              resolve::testing::FixtureLayout::writers});
  const auto schema_of = [](const fs::path& file) {
    auto db = sqlite::Db::open(file, {.create = false, .read_only = true});
    EXPECT_TRUE(db) << db.error().full_text();
    return resolve::read_schema(*db).value();
  };
  const auto rows_of = [](const fs::path& file, const std::string& table) {
    auto db = sqlite::Db::open(file, {.create = false, .read_only = true});
    return db->query_int("SELECT count(*) FROM \"" + table + "\"").value();
  };
  std::vector<resolve::SchemaEntry> kept = schema_of(source_db(0));
  // Takes the view and the trigger out of the expected schema. The count makes sure the source
  // really had both; without them the comparison below would prove nothing.
  ASSERT_EQ(std::erase_if(kept, resolve::is_trigger_or_view), 2u);

  // Both ways of opening place a copy of their own, so each is checked.
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "to edit");
    auto opened = open(read_only);
    ASSERT_TRUE(opened) << opened.error().full_text();
    const fs::path db = (read_only ? read_only_folder : copy) / "Project.db";
    // The tables and the index must all be there, and nothing else.
    EXPECT_EQ(schema_of(db), kept);
    for (const resolve::SchemaEntry& entry : kept) {
      if (entry.type == "table") {
        // An equal schema could still hide lost rows, so each table's rows are counted against the
        // source.
        EXPECT_EQ(rows_of(db, entry.name), rows_of(source_db(0), entry.name)) << entry.name;
      }
    }
    // As Resolve opens it: triggers on, and none left to run.
    auto resolve_side = sqlite::Db::open(db, {.create = false});
    ASSERT_TRUE(resolve_side);
    const std::int64_t locked = resolve_side->query_int("SELECT Locked FROM SM_Project").value();
    ASSERT_TRUE(resolve_side->exec("UPDATE Sm2TiItem SET MediaFilePath = 'D:\\other.mov'"));
    // The trigger would have changed this value on the update just made.
    EXPECT_EQ(resolve_side->query_int("SELECT Locked FROM SM_Project").value(), locked);
  }
}

// Writes past `bytes` fail with EFBIG in this process while it lives, so a reader that would fill
// the disk shows as one that failed instead.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // By default this signal ends the process. Ignoring it turns a write beyond the limit into an
    // ordinary error the code can report.
    signal_before_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays, because an unprivileged process couldn't
    // raise it again when the old limit is restored.
    const rlimit cap{bytes, before_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
  }
  // A copy would restore the old limit while the first object still relies on the new one.
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    // The signal goes back last, so it stays ignored until the old limit is in force again.
    std::signal(SIGXFSZ, signal_before_);
  }

 private:
  rlimit before_{};
  void (*signal_before_)(int) = SIG_DFL;
};

// `name` becomes part of the test's name, and `declared_bytes` is the size the pack claims to
// inflate to, whether true or not.
struct InflatingPack {
  const char* name;
  std::uint32_t declared_bytes;
};

class OpenInflatingPack : public OpenProject, public ::testing::WithParamInterface<InflatingPack> {};

TEST_P(OpenInflatingPack, IsRefusedBeforeItWritesMoreThanItsOwnSizeAllows) {
  // 2 MiB that inflate to 2 GiB of zeros.
  const std::string bytes = testing::zeros_pack(
      {.manifest = manifest_text(Manifest{}), .zero_mebibytes = 2048,
       .declared_bytes = GetParam().declared_bytes});
  // Makes sure the pack is small itself, so its own size gives no reason to refuse it.
  ASSERT_LT(bytes.size(), 4u << 20);
  share_pack({"Ep 12 v3 (Ann).montaro-resolve", 5000, {}, {}, {}, bytes});

  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "to edit");
    // Declared outside the block so that the result outlives the limit, and set to a failure
    // because it needs some value until then.
    base::Result<OpenReply> opened = base::fail("not opened");
    {
      // 64 MiB is well above the pack's own size and far below the 2 GiB inside. A reader that
      // kept on writing would hit the limit and fail with a different sentence than the one
      // expected below.
      FileSizeCap cap(64u << 20);
      opened = open(read_only);
    }
    EXPECT_THAT(test::error_text_of(opened),
                ::testing::HasSubstr("this version is too large to be a Resolve project"));
    // The refusal must clean up what was unpacked so far, and it must come before either folder is
    // made.
    EXPECT_TRUE(fs::is_empty(library / ".montaro" / "work"));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(read_only_folder));
  }
}

// One pack tells the truth, 2048 MiB, which still fits in 32 bits; the other claims 1 MiB. Both
// must be refused, so the reader can't rely on the declared size alone. The names may hold only
// letters and digits, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Declaring, OpenInflatingPack,
                         ::testing::Values(InflatingPack{"WhatItInflatesTo", 2048u << 20},
                                           InflatingPack{"OneMebibyte", 1u << 20}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(OpenProjectTexts, OfflineMediaAreThoseNotFoundAsFilesOfThisPc) {
  test::TempDir dir;
  const std::string file = (dir.path() / "clip.mov").string();
  test::put_file(file, "x");
  const std::string folder = dir.path().string();
  // Only the first path is a regular file of this PC. The others each fail one condition: a
  // folder, a missing file, a network path, a Windows path, a relative path, and "/", which is too
  // short to name a file.
  const std::vector<std::string> outside = {file,
                                            folder,
                                            (dir.path() / "gone.mov").string(),
                                            "//server/share/clip.mov",
                                            "D:\\Media\\clip.mov",
                                            "clip.mov",
                                            "/"};
  // The result also keeps the order of the input.
  EXPECT_EQ(offline_media_paths(outside),
            (std::vector<std::string>{folder, (dir.path() / "gone.mov").string(),
                                      "//server/share/clip.mov", "D:\\Media\\clip.mov", "clip.mov",
                                      "/"}));
}

TEST(OpenProjectTexts, PlacedNotes) {
  const struct {
    std::uint64_t placed;
    std::optional<std::string> text;
  } cases[] = {{0, std::nullopt},
               {1, "Put 1 note on the clips in Resolve"},
               {2, "Put 2 notes on the clips in Resolve"},
               {12, "Put 12 notes on the clips in Resolve"}};
  // The count is printed on a failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(placed_notes_text(c.placed), c.text) << c.placed;
}

}  // namespace
}  // namespace montaro::checkout
