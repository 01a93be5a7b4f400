/*
 * Decides what a failed attempt leaves in the download's row. pull_failed notes the error as the
 * row's detail, sorts it by failure_kind, and prepares a write and perhaps an activity entry;
 * nothing of that outcome is stored until the end. write_if_still_running then applies the write
 * if the row is still this attempt's, and the activity follows only if it was. The database lock
 * is taken anew for each short step and is not held while the coroutine waits for timers,
 * announcements or the running downloads.
 */
#include "app/pulls/pull_failed.hpp"

#include <cerrno>
#include <functional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/adapted_texts.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/downloads.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/pulls/pull_run.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/transfer_error.hpp"

namespace montaro::pulls {

namespace asio = boost::asio;
using engine::blobs::TransferError;

namespace {

// What happened, then what to do about it. It holds views, so the texts must outlive it, as the
// constants below do.
struct Pair {
  std::string_view first;
  std::string_view second;
  std::string text() const { return fmt::format("{} {}", first, second); }
};

constexpr Pair k_unreachable{
    "The PC this comes from can't be reached right now.",
    "Montaro needs to be running there. This download continues by itself when it can."};
constexpr Pair k_not_caught_up{"The other PC has not caught up with your access yet.",
                               "Nothing to do: Montaro tries again by itself."};
constexpr Pair k_refused{
    "The other PC refused this download: you are not allowed on this folder.",
    "Ask the creator to allow you on its project, series or workspace, then press Try again."};
constexpr Pair k_connection_broke{
    "The connection to the other PC broke.",
    "Nothing to do: what arrived is kept and Montaro continues by itself."};
constexpr Pair k_verify{
    "A file did not pass the SHA-256 check, so the download stopped. Nothing was overwritten.",
    "If a different file with the same name was already in the folder, move it away and press "
    "Try again."};
constexpr Pair k_write_refused{
    core::k_write_refused,
    "Choose a folder in your own user folders or on a data drive, then press Try again."};
constexpr Pair k_not_available{"The destination drive or folder is not available.",
                               "Reconnect the drive, or choose another folder, then press Try again."};
constexpr Pair k_drive_full{
    "The destination drive is full.",
    "Free up space on that drive, or choose another folder, then press Try again."};

// The pointer leads to one of the constants above and stays valid; nullptr means that there is no
// sentence for this errno.
const Pair* errno_pair(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return &k_write_refused;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return &k_not_available;
    case ENOSPC:
    case EDQUOT:
      return &k_drive_full;
    default:
      return nullptr;
  }
}

// The numbers of "os error N": Windows codes as the words were first written for, and this
// system's errno values that mean the same where they don't collide with one of those (19 is a
// write-protected disk there, a missing device here; the Windows meaning is kept).
const Pair* os_number_pair(std::uint32_t code) {
  // Case labels must differ, which is why ENODEV is missing from the errno list: on Linux it is
  // 19, already taken above. ENOSPC, 28 there, collides with nothing and goes on to errno_pair.
  switch (code) {
    case 5:
    case 19:
      return &k_write_refused;
    case 3:
    case 21:
    case 1617:
      return &k_not_available;
    case 39:
    case 112:
      return &k_drive_full;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENOSPC:
    case EDQUOT:
      return errno_pair(static_cast<int>(code));
    default:
      return nullptr;
  }
}

// The row is still as this attempt left it: running, with this attempt's count.
bool write_if_row_running(core::AppState& state, std::int64_t id, std::int64_t attempts,
                          const std::function<void(sqlite::Db&)>& write) {
  // Held until the write is done, so the row can't change between the check and the write. The
  // write gets the open database instead of locking it again.
  auto lock = state.lock_database();
  auto row = lock->db.query("SELECT status, attempts FROM pulls WHERE id = ?1", id);
  if (!row) return false;
  auto found = row->step();
  // Either the step failed or no row has this id any more; in both cases nothing is written.
  if (!found || !*found) return false;
  auto status = row->column_text(0);
  auto made = row->column_int(1);
  // The status alone would also fit a later attempt that is running by now; the count tells the
  // two apart.
  if (!status || !made || *status != "running" || *made != attempts) return false;
  write(lock->db);
  return true;
}

// The row is still the one this attempt left running: nobody paused, resumed, forgot or started
// it again meanwhile. The running downloads are asked first, and only then the database lock
// taken.
asio::awaitable<bool> write_if_still_running(core::App& app, core::AppState& state, std::int64_t id,
                                             std::int64_t attempts,
                                             const std::function<void(sqlite::Db&)>& write) {
  auto started_again = [id](core::DownloadRecords& records) {
    return records.running.contains(core::PullId{id});
  };
  // The failed attempt has already left the running downloads, so an entry found here belongs to a
  // new start, and the row is its to write.
  if (co_await app.downloads().run(std::move(started_again))) co_return false;
  co_return write_if_row_running(state, id, attempts, write);
}

// The announcement read on the blocking pool; a failed read counts as none.
asio::awaitable<std::optional<shares::ShareAnnouncement>> announcement_of(
    core::App& app, const PullHooks& hooks, std::shared_ptr<core::AppState> state,
    const PullSource& source) {
  // hooks is captured by reference: it lives in the frame of pull_failed, which waits for this
  // read. The state and the source are copied into the task.
  auto read = [&hooks, state, source]() -> std::optional<shares::ShareAnnouncement> {
    auto found = read_announcement(hooks, *state, source.workspace, source.doc_id);
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), std::move(read));
}

// Returns a copy, so that the lock is gone before the caller waits for anything. On a failed read,
// a refused download counts as not announced, and a broken one keeps its plain retry.
std::optional<PullSource> source_of(core::AppState& state, std::int64_t id) {
  auto lock = state.lock_database();
  auto source = pull_source(lock->db, id);
  if (!source) return std::nullopt;
  return std::move(*source);
}

}  // namespace

FailureKind failure_kind(const base::Error& error) {
  const auto& code = error.code();
  if (code == TransferError::cancelled) return FailureKind::cancelled;
  if (code == TransferError::verify_failed) return FailureKind::verify_failed;
  if (code == TransferError::unreachable) return FailureKind::unreachable;
  if (code == TransferError::not_allowed) return FailureKind::not_allowed;
  // A full drive can also arrive as a code other than the engine's own, so both forms are asked
  // for. A code that matches nothing here ends as other, where os_sentence may still find words
  // for it.
  if (code == TransferError::no_space || engine::blobs::is_out_of_space(code))
    return FailureKind::no_space;
  if (code == TransferError::kept_out) return FailureKind::kept_out;
  if (code == TransferError::no_right) return FailureKind::no_right;
  if (code == TransferError::interrupted) return FailureKind::interrupted;
  return FailureKind::other;
}

// Attempts 0 and 1 take the first delay, 2 the second, 3 the third, and 4 or more the fourth, so
// retry_secs needs at least four entries.
RetryDelay retry_delay(const PullTiming& timing, std::int64_t attempts) {
  std::size_t index = 0;
  if (attempts >= 4) {
    index = 3;
  } else if (attempts >= 2) {
    index = static_cast<std::size_t>(attempts - 1);
  }
  const std::int64_t secs = timing.retry_secs[index];
  // Minutes are rounded down: 59 gives "59 s", 60 gives "1 min", and 90 also gives "1 min".
  return {secs, secs < 60 ? fmt::format("{} s", secs) : fmt::format("{} min", secs / 60)};
}

// Starts with a space because it is appended directly to a finished sentence.
std::string retry_suffix(const RetryDelay& delay) {
  return fmt::format(" Next try in {}.", delay.words);
}

// Without names the general sentence stands alone; with them they are joined by commas, as in
// "Differs: a.mov, b.mov."
std::string verify_sentence(const std::vector<std::string>& names) {
  if (names.empty()) return k_verify.text();
  return fmt::format(
      "{} Differs: {}. If you changed it on this PC, Montaro keeps your version; move it away "
      "and press Try again to get the shared one.",
      k_verify.text(), fmt::join(names, ", "));
}

std::optional<std::string> os_sentence(const base::Error& error) {
  const auto& code = error.code();
  // The category matters because numbers repeat between categories: a value of 2 is ENOENT only in
  // these two. An own code without a sentence falls through to the code reported in the text.
  if (code && (code.category() == std::generic_category() ||
               code.category() == std::system_category())) {
    if (const Pair* pair = errno_pair(code.value())) return pair->text();
  }
  if (const std::error_code reported = engine::blobs::reported_os_code(error)) {
    if (const Pair* pair = os_number_pair(static_cast<std::uint32_t>(reported.value())))
      return pair->text();
  }
  return std::nullopt;
}

// The error and the hooks are taken by value, so they live in the coroutine's frame across each
// wait; app is a reference and must outlive the call.
asio::awaitable<void> pull_failed(core::App& app, std::int64_t id, std::int64_t attempts,
                                  base::Error error, PullHooks hooks) {
  // Without a state there is no database to record anything in.
  auto state = app.state();
  if (!state) co_return;
  const auto& timing = hooks.timing;
  const RetryDelay delay = retry_delay(timing, attempts);
  // The delay counts from the failure, not from the end of the checks made after it.
  const std::int64_t failed_at = unix_now(timing);
  const std::string text = base::error_text(error);
  {
    // Written ahead of the row check at the end, so the detail is recorded even when the outcome
    // is dropped. The braces release the lock before the label is read.
    auto lock = state->lock_database();
    (void)set_pull_detail(lock->db, id, fmt::format("attempt {}: {}", attempts, text));
  }
  // Stays empty if the read fails; the outcome is still recorded, and the activity text then lacks
  // the name.
  PullLabel label;
  {
    auto lock = state->lock_database();
    auto read = pull_label(lock->db, id);
    if (read) label = std::move(*read);
  }
  const std::string suffix = retry_suffix(delay);
  const base::Clock* clock = timing.clock;
  // Makes a write that carries its own copies of the sentence and the time. A failure at 1000 with
  // a delay of 30 s gives 1030, and the sentence ends in " Next try in 30 s."
  auto waiting = [&](const Pair& pair) {
    return [id, sentence = pair.text() + suffix, at = failed_at + delay.secs, clock](sqlite::Db& db) {
      (void)set_pull_waiting(db, id, at, sentence, *clock);
    };
  };
  auto failed = [id, clock](std::optional<std::string> sentence) {
    return [id, sentence = std::move(sentence), clock](sqlite::Db& db) {
      (void)set_pull_status(db, id, "failed", sentence, *clock);
    };
  };
  // Each case below must set this: calling an empty std::function throws std::bad_function_call.
  // Only the choice is made in the switch; the call comes after it.
  std::function<void(sqlite::Db&)> write;
  std::optional<std::pair<std::string, std::string>> activity;  // kind, text

  switch (failure_kind(error)) {
    case FailureKind::cancelled:
      // A pause is the user's own doing, so it gets no sentence and no activity entry.
      write = [id, clock](sqlite::Db& db) { (void)set_pull_status(db, id, "paused", std::nullopt, *clock); };
      break;
    case FailureKind::verify_failed:
      write = failed(verify_sentence(error.names()));
      activity.emplace("failed", fmt::format("Stopped: {} did not pass the SHA-256 check", label.label));
      break;
    case FailureKind::unreachable:
      write = waiting(k_unreachable);
      // Later failures of the same kind only move the retry time, so a PC that stays off doesn't
      // fill the log.
      if (attempts == 1)
        activity.emplace("waiting", fmt::format("Waiting for the other PC: {}", label.label));
      break;
    case FailureKind::not_allowed: {
      bool announced = false;
      if (auto source = source_of(*state, id)) {
        auto found = co_await announcement_of(app, hooks, state, *source);
        // If the share is still announced here, the refusal is taken as a delay on the other side
        // and retried; without an announcement it is final until the user acts.
        announced = found.has_value();
      }
      if (announced) {
        write = waiting(k_not_caught_up);
      } else {
        write = failed(k_refused.text());
        activity.emplace("failed", fmt::format("Refused by the other PC: {}", label.label));
      }
      break;
    }
    case FailureKind::no_right:
      // The sharing PC said why: waiting would not change its answer.
      write = failed(k_refused.text());
      activity.emplace("failed", fmt::format("Refused by the other PC: {}", label.label));
      break;
    case FailureKind::interrupted: {
      // The outcome unless a change is found below; it stands when the source can't be read, the
      // wait is cut short, or the checks run out.
      write = waiting(k_connection_broke);
      auto source = source_of(*state, id);
      if (!source) break;
      auto timer = app.timers().make();
      // Each round waits first, which gives a new announcement time to arrive, and a round without
      // one doesn't end the search. With a 30 s delay and 20 s spent here, the retry is due 10 s
      // after the row is written.
      for (int check = 0; check < timing.changed_checks; ++check) {
        if (!co_await runtime::wait(*timer, timing.changed_check_wait)) break;
        auto found = co_await announcement_of(app, hooks, state, *source);
        if (!found) continue;
        auto changed = changed_paths(source->expected, found->catalog);
        if (changed.empty()) continue;
        // Replaces the waiting write: the download is queued at once instead of after the delay.
        // The note and the new status go in under the same lock and row check.
        write = [id, note = fmt::format("{} changed on the other PC after you chose it; the "
                                        "current version is downloaded.",
                                        name_list(changed)), clock](sqlite::Db& db) {
          (void)set_pull_note(db, id, note);
          (void)requeue_pull(db, id, *clock);
        };
        break;
      }
      break;
    }
    case FailureKind::no_space:
      write = failed(k_drive_full.text());
      activity.emplace("failed", fmt::format("Stopped: {}", label.label));
      break;
    case FailureKind::kept_out:
      // The engine's own sentence names the file and what stands in its way.
      write = failed(base::redact_addresses(error.message()));
      activity.emplace("failed", fmt::format("Stopped: {}", label.label));
      break;
    case FailureKind::other:
      // With no known system code, the error's own text becomes the sentence.
      write = failed(os_sentence(error).value_or(text));
      activity.emplace("failed", fmt::format("Stopped: {}", label.label));
      break;
  }
  // A dropped outcome leaves no activity either, so the log doesn't report a stop that the user
  // has already overridden.
  if (!co_await write_if_still_running(app, *state, id, attempts, write)) co_return;
  if (activity)
    write_activity(hooks, *state, activity->first, activity->second, label.workspace, label.project);
}

}  // namespace montaro::pulls
