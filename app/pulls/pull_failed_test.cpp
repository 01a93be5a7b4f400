// The failure handling of a download over a real database and runtime: each kind of failure and
// its row, sentence and activity entry, the growing retry delays, the sentences of the operating
// system's failures, and a row that the user changed while the failure was being classified.

#include "app/pulls/pull_failed.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "app/core/adapted_texts.hpp"
#include "app/pulls/testing/pull_fixture.hpp"
#include "base/error_domain.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/running_downloads.hpp"

namespace montaro::pulls {
namespace {

using engine::blobs::TransferError;
using namespace std::chrono_literals;

// The fixed first part of the waiting sentence; the tests append the delay to it, so a change of
// wording in the handling has to be made here as well.
constexpr std::string_view k_unreachable =
    "The PC this comes from can't be reached right now. Montaro needs to be running there. This "
    "download continues by itself when it can.";
// The sentence of a failed check when no file is named. verify_sentence appends the names and its
// advice on them to exactly this text.
constexpr std::string_view k_verify =
    "A file did not pass the SHA-256 check, so the download stopped. Nothing was overwritten. If a "
    "different file with the same name was already in the folder, move it away and press Try "
    "again.";

// Sets text and code apart from each other, so a test can show that the code picks the kind while
// the text only travels along into the row's detail.
base::Error kind(std::string text, TransferError code) { return base::Error(std::move(text), code); }

// Each test puts a row into the database, marks it running with an attempt number, and hands a
// failure of that same attempt to pull_failed. What the handling did is then read back from the
// row, from the activity entries and from the number of times the announcement was read.
class PullFailed : public testing::PullFixture {
 protected:
  // A running download of a shared folder whose expected files are a.mov and b.mov.
  std::int64_t shared_download(std::int64_t attempts) {
    // The last folder of this path, Footage, is the name that the activity entries below are
    // expected to carry.
    auto id = insert("/home/me/Footage");
    {
      // The block gives the database lock back before set_running is called, so nothing after it
      // runs with the lock held.
      auto connection = t.state->lock_database();
      // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do
      // not compile in a function that returns the id. The 4 is the workspace expected later in
      // the activity entry.
      EXPECT_TRUE(set_pull_source(connection->db, id, 4, "share:1:2",
                                  {{"a.mov", "h1"}, {"b.mov", "h2"}}, std::nullopt, {}));
    }
    set_running(id, attempts);
    return id;
  }
  // The attempts must equal the number last given to set_running. A row that runs with another
  // number counts as started again, and the handling leaves it alone, as the case running_again
  // below shows.
  void fail(std::int64_t id, std::int64_t attempts, base::Error error) {
    run(pull_failed(app, id, attempts, std::move(error), hooks()));
  }
  shares::ShareAnnouncement announcing(std::vector<shares::CatalogItem> catalog) {
    shares::ShareAnnouncement a;
    a.ticket = "new-ticket";
    a.catalog = std::move(catalog);
    return a;
  }
};

TEST(RetryDelay, GrowsWithTheAttemptsUpToFiveMinutes) {
  // Attempts, seconds, words. The seconds are the four defaults of PullTiming::retry_secs: -1, 0
  // and 1 all take the first step of 30, and 4 as well as 40 stay on the last one of 300, so no
  // count of attempts may reach outside the array.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
      {-1, 30, "30 s"}, {0, 30, "30 s"},  {1, 30, "30 s"},   {2, 60, "1 min"},
      {3, 120, "2 min"}, {4, 300, "5 min"}, {40, 300, "5 min"},
  };
  for (const auto& [attempts, secs, words] : cases) {
    auto delay = retry_delay({}, attempts);
    EXPECT_EQ(delay.secs, secs) << attempts;
    EXPECT_EQ(delay.words, words) << attempts;
  }
  // The suffix brings its own leading space, so it can be put straight after a sentence that ends
  // in a full stop.
  EXPECT_EQ(retry_suffix(retry_delay({}, 3)), " Next try in 2 min.");
}

TEST(FailureKind, IsReadFromTheCodeAndSurvivesContext) {
  EXPECT_EQ(failure_kind(engine::blobs::cancelled_error()), FailureKind::cancelled);
  EXPECT_EQ(failure_kind(engine::blobs::verify_failed_error("x")), FailureKind::verify_failed);
  // The context changes the text on the way up, but the code must stay readable, or a wrapped
  // failure would fall to the kind other and stop a download that should wait.
  auto wrapped = kind("connect failed: timed out", TransferError::unreachable);
  wrapped.context("attempt 2");
  EXPECT_EQ(failure_kind(wrapped), FailureKind::unreachable);
  // This text and the next both say "refused by the sender"; the code alone tells not_allowed from
  // no_right.
  EXPECT_EQ(failure_kind(kind("transfer failed: refused by the sender", TransferError::not_allowed)),
            FailureKind::not_allowed);
  EXPECT_EQ(failure_kind(kind("reading the catalog: refused by the sender: no right", TransferError::no_right)),
            FailureKind::no_right);
  EXPECT_EQ(failure_kind(kind("transfer failed: reset", TransferError::interrupted)),
            FailureKind::interrupted);
  // A text alone decides nothing.
  EXPECT_EQ(failure_kind(base::Error("pull cancelled")), FailureKind::other);
}

TEST(VerifySentence, NamesTheDifferingFilesTheErrorIsAbout) {
  EXPECT_EQ(verify_sentence({"a.mov", "Day 1/b.wav"}),
            std::string(k_verify) +
                " Differs: a.mov, Day 1/b.wav. If you changed it on this PC, Montaro keeps your "
                "version; move it away and press Try again to get the shared one.");
  // Without names the whole addition goes, the advice about a file changed on this PC included,
  // because it would point to nothing.
  EXPECT_EQ(verify_sentence({}), k_verify);
}

// Three sentences cover the failures that the user can mend: no right to write, destination not
// there, drive full. For any other code or number the result is nullopt, and the caller then shows
// the error's own text.
TEST(OsSentence, ComesFromTheCodeOrTheNumberInTheText) {
  const std::string write_refused =
      std::string(core::k_write_refused) +
      " Choose a folder in your own user folders or on a data drive, then press Try again.";
  const std::string not_available =
      "The destination drive or folder is not available. Reconnect the drive, or choose another "
      "folder, then press Try again.";
  const std::string full =
      "The destination drive is full. Free up space on that drive, or choose another folder, then "
      "press Try again.";
  // The same number can mean different things by its source, so the numberings must stay apart: on
  // Linux ENODEV is 19 and gives the sentence of a missing drive, while "(os error 19)" in a text
  // gives the one of a refused write. The text of a cause is searched too. A number too large for
  // an int, such as 99999999999, or one that is no number, gives nullopt instead of an error. In
  // the last case the code 32 has no sentence, and the 5 in the text may not step in for it.
  const std::vector<std::pair<base::Error, std::optional<std::string>>> cases = {
      {base::errno_error("create /mnt/x", EACCES), write_refused},
      {base::errno_error("create /mnt/x", EROFS), write_refused},
      {base::errno_error("create /mnt/x", ENOENT), not_available},
      {base::errno_error("create /mnt/x", ENODEV), not_available},
      {base::errno_error("write", ENOSPC), full},
      {base::errno_error("write", EDQUOT), full},
      {base::errno_error("write", EBUSY), std::nullopt},
      {base::Error("write failed: There is not enough space on the disk. (os error 112)"), full},
      {base::Error("copy: (os error 39)"), full},
      {base::Error("open: Access is denied. (os error 5)"), write_refused},
      {base::Error("open: (os error 19)"), write_refused},
      {base::Error("open: (os error 1617)"), not_available},
      {base::Error("open: (os error 3)"), not_available},
      {base::Error("open").caused_by(base::os_error_text(EACCES)), write_refused},
      {base::Error("open: (os error 32)"), std::nullopt},
      {base::Error("open: (os error 99999999999)"), std::nullopt},
      {base::Error("open: (os error x)"), std::nullopt},
      {base::Error("no number here"), std::nullopt},
      // Decided on the code alone, whatever the text: the system's own errno values, and the
      // numbers another system reported.
      {base::Error("write", std::error_code(ENOSPC, std::system_category())), full},
      {base::Error("open", std::error_code(EPERM, std::system_category())), write_refused},
      {base::Error("open", std::error_code(ENXIO, std::generic_category())), not_available},
      {base::Error("copy", std::error_code(112, engine::blobs::reported_os_category())), full},
      {base::Error("open", std::error_code(5, engine::blobs::reported_os_category())),
       write_refused},
      {base::Error("open", std::error_code(1617, engine::blobs::reported_os_category())),
       not_available},
      {base::Error("open", std::error_code(ENOTDIR, engine::blobs::reported_os_category())),
       not_available},
      {base::Error("open", std::error_code(32, engine::blobs::reported_os_category())),
       std::nullopt},
      {base::Error("open: (os error 5)",
                   std::error_code(32, engine::blobs::reported_os_category())),
       std::nullopt},
  };
  // The full text names the failing case, which the loop would otherwise hide.
  for (const auto& [error, sentence] : cases) EXPECT_EQ(os_sentence(error), sentence) << error.full_text();
}

TEST_F(PullFailed, AnUnreachablePcWaitsLongerAtEachAttemptAndIsLoggedOnce) {
  auto id = shared_download(1);
  fail(id, 1, kind("connect failed: timed out", TransferError::unreachable));
  auto r = row(id);
  EXPECT_EQ(r.status, "waiting");
  // The time is absolute, in Unix seconds. The test clock moves only when it is advanced, so the
  // sum is exact.
  EXPECT_EQ(r.next_try_at, now() + 30);
  EXPECT_EQ(r.error, std::string(k_unreachable) + " Next try in 30 s.");
  // The row keeps two texts: error is the sentence for the user, detail the raw failure with its
  // attempt number in front.
  EXPECT_EQ(r.detail, "attempt 1: connect failed: timed out");
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].kind, "waiting");
  EXPECT_EQ(activity()[0].text, "Waiting for the other PC: Footage");
  EXPECT_EQ(activity()[0].workspace, 4);

  // The second failure in a row: the delay goes from 30 to 60 seconds and the sentence follows,
  // but the activity still holds one entry, so a PC that stays off for days does not fill the log.
  set_running(id, 2);
  fail(id, 2, kind("connect failed: timed out", TransferError::unreachable));
  r = row(id);
  EXPECT_EQ(r.next_try_at, now() + 60);
  EXPECT_EQ(r.error, std::string(k_unreachable) + " Next try in 1 min.");
  EXPECT_EQ(activity().size(), 1u);
}

TEST_F(PullFailed, APauseEndsPausedWithoutAnEntry) {
  auto id = shared_download(3);
  // A pause reaches the handling as an error like any other, with the code of a cancelled
  // transfer. It must end without a sentence, since nothing went wrong, while the detail is still
  // written.
  fail(id, 3, engine::blobs::cancelled_error());
  auto r = row(id);
  EXPECT_EQ(r.status, "paused");
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.detail, "attempt 3: pull cancelled");
  EXPECT_TRUE(activity().empty());
}

TEST_F(PullFailed, AFailedCheckFailsWithTheNamesAndIsLogged) {
  auto id = shared_download(1);
  fail(id, 1, engine::blobs::verify_failed_error({"a.mov"}, 0));
  auto r = row(id);
  EXPECT_EQ(r.status, "failed");
  // Built with verify_sentence, whose exact words are checked in the test VerifySentence; here it
  // matters that the names of the error arrive in the row.
  EXPECT_EQ(r.error, verify_sentence({"a.mov"}));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].text, "Stopped: Footage did not pass the SHA-256 check");
}

// The names come from the error's list, not its sentence: commas, brackets and the sentence's
// own words inside a name are kept, and a text that only reads like a failed check names none.
TEST_F(PullFailed, AFailedCheckNamesTheFilesAsTheErrorListsThem) {
  struct Case {
    base::Error error;
    std::string sentence;
  };
  for (const Case& c : {
           Case{engine::blobs::verify_failed_error({"Take (1), 2 differ (b).mov", "c.wav"}, 1),
                verify_sentence({"Take (1), 2 differ (b).mov", "c.wav"})},
           Case{engine::blobs::verify_failed_error(
                    "SHA-256 check failed: 1 differ (a.mov), 0 missing"),
                std::string(k_verify)},
       }) {
    // A new row for each case, so the sentence read below cannot be left over from the case
    // before.
    auto id = shared_download(1);
    fail(id, 1, c.error);
    EXPECT_EQ(row(id).error, c.sentence) << c.error.full_text();
  }
}

// The announcement decides what a refusal means. While the folder is still announced to this PC,
// the other side may simply not know of the access yet, so waiting helps; once it is gone, only
// the user can act and the download fails.
TEST_F(PullFailed, ARefusalWaitsWhileTheFolderIsAnnouncedAndFailsOnceItIsGone) {
  auto id = shared_download(1);
  // The catalog lacks the expected b.mov, and still the row waits and is not queued again: for a
  // refusal it counts that there is an announcement, not what it lists.
  shared = announcing({{"a.mov", 1, "h1", 0, ""}});
  fail(id, 1, kind("connect: refused by the sender", TransferError::not_allowed));
  auto r = row(id);
  EXPECT_EQ(r.status, "waiting");
  EXPECT_EQ(r.error,
            "The other PC has not caught up with your access yet. Nothing to do: Montaro tries "
            "again by itself. Next try in 30 s.");
  // Unlike the wait for an unreachable PC, this one leaves no entry in the activity.
  EXPECT_TRUE(activity().empty());

  // From here on the folder has no announcement, so the same error as before now has to end the
  // download.
  shared.reset();
  set_running(id, 2);
  fail(id, 2, kind("connect: refused by the sender", TransferError::not_allowed));
  r = row(id);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error,
            "The other PC refused this download: you are not allowed on this folder. Ask the "
            "creator to allow you on its project, series or workspace, then press Try again.");
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].text, "Refused by the other PC: Footage");

  // A service failure counts as not announced.
  announcement_error = "offline";
  set_running(id, 3);
  fail(id, 3, kind("connect: refused by the sender", TransferError::not_allowed));
  EXPECT_EQ(row(id).status, "failed");
}

TEST_F(PullFailed, ADownloadByTicketAloneIsRefusedAtOnceAndWaitsWithoutChecksWhenBroken) {
  // No set_pull_source follows, so the row knows no shared folder and there is nothing whose
  // announcement could be looked up.
  auto id = insert("/home/me/Footage");
  set_running(id, 1);
  // An announcement is at hand all the same. That the row fails and the count of reads stays 0
  // shows that it was not asked for.
  shared = announcing({});
  fail(id, 1, kind("connect: refused by the sender", TransferError::not_allowed));
  EXPECT_EQ(row(id).status, "failed");
  set_running(id, 2);
  fail(id, 2, kind("transfer failed: reset", TransferError::interrupted));
  EXPECT_EQ(row(id).status, "waiting");
  // Counts over both failures: neither the refusal nor the broken transfer may read an
  // announcement here.
  EXPECT_EQ(announcement_reads, 0);
}

TEST_F(PullFailed, ABrokenTransferWhoseFilesChangedIsQueuedAgainWithTheNote) {
  auto id = insert("/home/me/Footage");
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(set_pull_source(connection->db, id, 4, "share:1:2",
                                {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}},
                                std::nullopt, {}));
  }
  set_running(id, 2);
  // Of the six expected files only f is still listed with its old hash. The five that are missing
  // count as changed, just like files with another hash.
  shared = announcing({{"f", 1, "6", 0, ""}});
  fail(id, 2, kind("transfer failed: reset", TransferError::interrupted));
  auto r = row(id);
  EXPECT_EQ(r.status, "queued");
  // Zero makes the row due at once; there is no delay, because the next attempt fetches other
  // content and does not repeat the one that broke.
  EXPECT_EQ(r.next_try_at, 0);
  EXPECT_EQ(r.error, std::nullopt);
  // Five files changed: the note names the first three and counts the rest, 5 - 3 = 2, so that it
  // stays short for a large folder.
  EXPECT_EQ(r.note,
            "a, b, c and 2 more changed on the other PC after you chose it; the current version is "
            "downloaded.");
  EXPECT_EQ(announcement_reads, 1);  // the first check found them
}

TEST_F(PullFailed, ABrokenTransferWithNothingChangedWaitsAfterThreeChecks) {
  auto id = shared_download(1);
  // Both hashes equal the expected ones, so no check finds a change and the handling goes through
  // all of them before it settles on waiting.
  shared = announcing({{"a.mov", 1, "h1", 0, ""}, {"b.mov", 1, "h2", 0, ""}});
  fail(id, 1, kind("transfer failed: reset", TransferError::interrupted));
  auto r = row(id);
  EXPECT_EQ(r.status, "waiting");
  EXPECT_EQ(r.error,
            "The connection to the other PC broke. Nothing to do: what arrived is kept and Montaro "
            "continues by itself. Next try in 30 s.");
  // As many reads as PullTiming::changed_checks has by default.
  EXPECT_EQ(announcement_reads, 3);
  EXPECT_EQ(r.note, std::nullopt);
}

// The next try of a broken transfer counts from the break, not from the end of the checks of the
// announcement that follow it (which take their time).
TEST_F(PullFailed, TheRetryOfABrokenTransferCountsFromTheBreak) {
  auto id = shared_download(1);
  shared = announcing({{"a.mov", 1, "h1", 0, ""}, {"b.mov", 1, "h2", 0, ""}});
  // Taken before the handling starts, because the hook below moves the clock while it runs.
  const std::int64_t broke_at = now();
  auto h = hooks();
  h.announcement = [this](core::AppState&, std::int64_t, std::string_view)
      -> base::Result<std::optional<shares::ShareAnnouncement>> {
    clock.advance(8s);  // each check comes after its wait
    return shared;
  };
  // Three checks of 8 seconds take 24, so the handling ends at broke_at + 24 with 6 seconds left
  // until the next try. Counted from the end of the checks it would be broke_at + 54.
  run(pull_failed(app, id, 1, kind("transfer failed: the other PC stopped sending", TransferError::interrupted), h));
  auto r = row(id);
  EXPECT_EQ(r.status, "waiting");
  EXPECT_EQ(now(), broke_at + 24);
  EXPECT_EQ(r.next_try_at, broke_at + 30);
}

// A full drive and a file a link kept out stop the download with their own sentence at once: no
// retry could mend them, and nothing failed a check.
TEST_F(PullFailed, AFullDriveOrAFileKeptOutStopsWithItsOwnSentence) {
  const std::string full =
      "The destination drive is full. Free up space on that drive, or choose another folder, then "
      "press Try again.";
  const std::string link =
      "own/d.txt was not downloaded: a link stands at its place in the destination folder, and "
      "downloads never write through links.";
  // The full drive is recognised by its transfer code or by the system's errno, and both ways must
  // lead to the same sentence. In the second case the cause speaks of a lost connection, which
  // alone would mean a wait; the code of the outer error wins. For the file kept out the error's
  // own text is the sentence, without the cause behind it.
  const std::vector<std::pair<base::Error, std::string>> cases = {
      {engine::blobs::no_space_error("transfer failed: write blob 12ab: No space left on device"),
       full},
      {base::Error("the destination drive is full", TransferError::no_space)
           .caused_by("transfer failed: connection lost"),
       full},
      {base::errno_error("create /mnt/small/dest", ENOSPC), full},
      {base::errno_error("write", EDQUOT), full},
      {base::Error(link, TransferError::kept_out)
           .caused_by("SHA-256 check failed: 0 differ (), 1 missing"),
       link},
  };
  std::int64_t attempts = 0;
  // One row serves all cases: set_running puts it back to running with the next attempt before
  // each failure, as a press on Try again would.
  auto id = shared_download(1);
  for (const auto& [error, sentence] : cases) {
    SCOPED_TRACE(error.full_text());
    set_running(id, ++attempts);
    fail(id, attempts, error);
    auto r = row(id);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.error, sentence);
    // No next try is planned, so the worker has no time at which to pick the row up by itself.
    EXPECT_EQ(r.next_try_at, 0);
    EXPECT_EQ(activity().back().text, "Stopped: Footage");
  }
  // Every failure is logged, also on the same row, in contrast to repeated waiting.
  EXPECT_EQ(activity().size(), cases.size());
  EXPECT_EQ(announcement_reads, 0);
}

TEST_F(PullFailed, OtherFailuresUseTheSystemsSentenceOrTheirOwnText) {
  auto id = shared_download(1);
  fail(id, 1, base::Error("write: There is not enough space on the disk. (os error 112)"));
  EXPECT_EQ(row(id).error,
            "The destination drive is full. Free up space on that drive, or choose another "
            "folder, then press Try again.");
  set_running(id, 2);
  // Neither a code nor a number, so the text itself is what the user reads.
  fail(id, 2, base::Error("The transfer engine is still starting."));
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_EQ(row(id).error, "The transfer engine is still starting.");
  set_running(id, 3);
  // A number without a sentence of its own also falls back to the whole text, number included.
  fail(id, 3, base::Error("open: (os error 32)"));
  EXPECT_EQ(row(id).error, "open: (os error 32)");
  ASSERT_EQ(activity().size(), 3u);
  EXPECT_EQ(activity()[2].kind, "failed");
  EXPECT_EQ(activity()[2].text, "Stopped: Footage");
}

// The user's action while the failure is classified (during the checks of a broken transfer) is
// kept: the handling writes nothing and logs nothing.
TEST_F(PullFailed, LeavesARowTheUserChangedMeanwhile) {
  struct Case {
    const char* name;
    // Runs inside the announcement hook, at a moment when pull_failed has begun but has not yet
    // written its result.
    std::function<void(PullFailed&, std::int64_t)> meanwhile;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"paused",
       [](PullFailed& f, std::int64_t id) {
         f.sql("UPDATE pulls SET status = 'paused' WHERE id = " + std::to_string(id));
       },
       "paused"},
      {"resumed",
       [](PullFailed& f, std::int64_t id) {
         f.sql("UPDATE pulls SET status = 'queued' WHERE id = " + std::to_string(id));
       },
       "queued"},
      {"forgotten",
       [](PullFailed& f, std::int64_t id) {
         f.sql("DELETE FROM pulls WHERE id = " + std::to_string(id));
       },
       "none"},
      // Resumed and started again by the worker: running, one attempt more.
      {"running_again", [](PullFailed& f, std::int64_t id) { f.set_running(id, 2); }, "running"},
      {"registered_again",
       [](PullFailed& f, std::int64_t id) {
         // The database row stays running with attempt 1, the same as the failure's. Only the
         // record in memory tells that a newer run holds the download, so comparing status and
         // attempts would not be enough.
         test::with_downloads(f.app, [&](core::DownloadRecords& records) {
           records.running.emplace(core::PullId{id}, std::make_shared<std::atomic<bool>>());
         });
       },
       "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = shared_download(1);
    auto h = hooks();
    // The hash of b.mov is "other" where h2 is expected, so without the user's action the row
    // would be queued again with a note. A missing note therefore proves that the handling held
    // back, also in the case where the status is queued anyway.
    h.announcement = [&, id](core::AppState&, std::int64_t, std::string_view)
        -> base::Result<std::optional<shares::ShareAnnouncement>> {
      c.meanwhile(*this, id);
      return std::optional<shares::ShareAnnouncement>(
          announcing({{"a.mov", 1, "h1", 0, ""}, {"b.mov", 1, "other", 0, ""}}));
    };
    run(pull_failed(app, id, 1, kind("transfer failed: reset", TransferError::interrupted), h));
    auto r = row(id);
    // For the deleted row the fixture reports "none", so this also shows that the handling did not
    // bring the row back.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.note, std::nullopt);
    // Takes away the record that registered_again leaves, so it cannot reach into another case or
    // the check after the loop.
    test::with_downloads(app, [](core::DownloadRecords& records) { records.running.clear(); });
  }
  // And a verify failure that finds the row paused logs nothing.
  auto id = shared_download(1);
  // Here the change comes before the handling starts, so the guard must also hold for a failure
  // that needs no announcement.
  sql("UPDATE pulls SET status = 'paused' WHERE id = " + std::to_string(id));
  fail(id, 1,
       engine::blobs::verify_failed_error("SHA-256 check failed: 1 differ (a.mov), 0 missing"));
  EXPECT_EQ(row(id).status, "paused");
  EXPECT_TRUE(activity().empty());
}

}  // namespace
}  // namespace montaro::pulls
