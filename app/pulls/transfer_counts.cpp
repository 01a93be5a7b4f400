/*
 * Works out the badge's numbers from the pulls table, the download progress held in memory, the
 * send history and the running engine's send log. Both public forms take the same steps in the
 * same order and differ in where the shared-file index comes from and in whether they can suspend.
 * The helpers that read the table take the database lock themselves and release it before they
 * return, so no lock taken here is held across a co_await. The numbers therefore come from
 * separate reads and not from one snapshot.
 */
#include "app/pulls/transfer_counts.hpp"

#include <map>
#include <set>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/pulls.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/shares/sends_view.hpp"
#include "base/try.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::pulls {

namespace {

// In milliseconds, the unit of a send's updated_ms. The subtraction is unsigned, so a clock that
// shows less than one day gives 0 instead of wrapping; at 1,000,000 s the result is 913,600,000.
std::uint64_t cut_off_ms(const base::Clock& clock) {
  const std::uint64_t day = 86400;
  const auto s = static_cast<std::uint64_t>(base::unix_seconds(clock));
  return (s > day ? s - day : 0) * 1000;
}

std::uint64_t unsent_sends(const std::vector<shares::SendRow>& rows, std::uint64_t cut_off) {
  std::uint64_t n = 0;
  // Strictly later: a send last updated exactly at the cut-off is not counted.
  for (const auto& row : rows) n += row.state == "stopped" && row.updated_ms > cut_off ? 1 : 0;
  return n;
}

// The files a download chose: its `paths` list, else its `expected` map, else none.
std::uint64_t chosen_files(const std::optional<std::string>& paths,
                           const std::optional<std::string>& expected) {
  if (paths) {
    // A readable list answers even when it is empty, so "[]" gives 0 without a look at `expected`.
    // Only a missing or unreadable list falls through.
    if (auto list = core::json_string_list(*paths)) return list->size();
  }
  if (expected) {
    if (auto map = json::read_text<std::map<std::string, std::string>>(*expected)) {
      return map->size();
    }
  }
  return 0;
}

base::Result<std::vector<std::pair<core::PullId, std::uint64_t>>> unfinished_downloads(
    sqlite::Db& db) {
  MONTARO_TRY(auto unfinished, pulls::unfinished_pulls(db));
  std::vector<std::pair<core::PullId, std::uint64_t>> rows;
  for (const auto& pull : unfinished) {
    rows.emplace_back(core::PullId{pull.id}, chosen_files(pull.paths, pull.expected));
  }
  return rows;
}

// The database lock ends with the inner block, before the progress lock is taken, so the two are
// never held together here and need no order between them.
std::uint64_t files_to_download(core::AppState& state) {
  std::vector<std::pair<core::PullId, std::uint64_t>> rows;
  {
    auto connection = state.lock_database();
    auto read = unfinished_downloads(connection->db);
    if (!read) return 0;
    rows = std::move(*read);
  }
  std::uint64_t total = 0;
  auto progress = state.download_progress().lock();
  for (const auto& [id, chosen] : rows) {
    // An entry in the progress map replaces the count from the row altogether, also when it leaves
    // nothing to fetch.
    if (auto found = progress->find(id); found != progress->end()) {
      const auto& [to_fetch, fetched] = found->second;
      // More may have been fetched than was announced, and the unsigned difference would wrap: 3
      // to fetch with 5 fetched adds 0.
      total += fetched < to_fetch ? to_fetch - fetched : 0;
    } else {
      // Until the engine says how many files it fetches, a download counts at least one.
      total += chosen == 0 ? 1 : chosen;
    }
  }
  return total;
}

// Holds a share of the engine beside the records, so the engine is not destroyed while they are
// counted, even when the coroutine suspends in between.
struct RunningSends {
  std::shared_ptr<core::TransferEngine> engine;
  std::vector<engine::SendRecord> sends;
};

RunningSends running_sends(core::AppState& state) {
  RunningSends running;
  running.engine = state.engine_if_running();
  // No engine, or one without a transfer, leaves the list empty, which both callers take as
  // nothing to send.
  const auto* transfer = running.engine ? running.engine->transfer() : nullptr;
  if (!transfer) return running;
  running.sends = engine::send_log(*transfer);
  std::erase_if(running.sends, [](const engine::SendRecord& s) { return s.finished; });
  return running;
}

std::uint64_t files_to_send(const RunningSends& running, const shares::SharedFileIndex& index) {
  std::uint64_t total = 0;
  for (const auto& send : running.sends) {
    for (std::size_t p = 0; p < send.hashes.size(); ++p) {
      // Hashes and blobs are matched by position, and the blobs may be fewer; a hash without one
      // counts as not completed. With three shared hashes and a single blob, completed, 2 files
      // remain.
      const bool completed = p < send.blobs.size() && send.blobs[p].completed;
      total += index.contains(send.hashes[p]) && !completed ? 1 : 0;
    }
  }
  return total;
}

std::uint64_t stopped_downloads(core::AppState& state) {
  auto connection = state.lock_database();
  auto pulls = pulls::recent_pulls(connection->db);
  if (!pulls) return 0;
  std::uint64_t n = 0;
  for (const auto& pull : *pulls) {
    // Only a recorded false matches: a finished download whose check was never recorded is not a
    // failed one.
    const bool failed_check = pull.status == "done" && pull.verified_ok == false;
    n += pull.status == "paused" || pull.status == "failed" || failed_check ? 1 : 0;
  }
  return n;
}

}  // namespace

// The three references are used again after each suspension, so what they refer to must outlive
// the coroutine.
boost::asio::awaitable<TransferCounts> transfer_counts(core::App& app, core::AppState& state,
                                                       const base::Clock& clock) {
  TransferCounts counts;
  const std::uint64_t cut_off = cut_off_ms(clock);
  counts.unsent = unsent_sends(co_await shares::sends_view(app, state), cut_off);
  counts.download = files_to_download(state);
  RunningSends running = running_sends(state);
  // The index is awaited only when an unfinished send exists; otherwise `send` keeps its 0.
  if (!running.sends.empty())
    counts.send = files_to_send(running, co_await shares::shared_file_index(app));
  counts.stopped = stopped_downloads(state);
  co_return counts;
}

TransferCounts transfer_counts_blocking(core::AppState& state, const shares::SharedFileIndex& index,
                                        const base::Clock& clock) {
  TransferCounts counts;
  const std::uint64_t cut_off = cut_off_ms(clock);
  counts.unsent = unsent_sends(shares::sends_view_blocking(state, index), cut_off);
  counts.download = files_to_download(state);
  RunningSends running = running_sends(state);
  if (!running.sends.empty()) counts.send = files_to_send(running, index);
  counts.stopped = stopped_downloads(state);
  return counts;
}

}  // namespace montaro::pulls
