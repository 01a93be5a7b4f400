/*
 * Merges this run's send rows with the history stored in the settings. Recorded rows that are no
 * longer sending are dropped first, then stopped sends are gathered as candidates and matched to
 * the rows that continue them, and only then are newly ended sends stored, so that their records
 * include the link. Records without a row are appended last.
 */
#include "app/shares/send_history.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"

namespace montaro::shares {

namespace {

constexpr std::string_view k_key = "send_history";

std::vector<SentRecord> stored_history(core::AppState& state) {
  auto text = core::get_setting(state, k_key);
  if (!text) return {};
  auto records = json::read_text<std::vector<SentRecord>>(*text);
  if (!records) return {};
  return std::move(*records);
}

// Filled by position, so the order must match the members of `SentRecord`.
SentRecord record_of(const SendRow& row) {
  return {row.id,         row.person,     row.device,     row.folder, row.files,
          row.files_done, row.bytes,      row.sent,       row.state,  row.started_ms,
          row.updated_ms, row.next,       row.continues};
}

// `hashes`, `current` and `route` are not stored and stay empty.
SendRow row_of(const SentRecord& record) {
  SendRow row;
  row.id = record.id;
  row.person = record.person;
  row.device = record.device;
  row.folder = record.folder;
  row.files = record.files;
  row.files_done = record.files_done;
  row.bytes = record.bytes;
  row.sent = record.sent;
  row.state = record.state == "done" ? "done" : "stopped";
  row.started_ms = record.started_ms;
  row.updated_ms = record.updated_ms;
  // The times are unsigned: 100 to 400 gives 300, while an update before the start gives 0 instead
  // of wrapping round.
  row.active_ms = record.updated_ms > record.started_ms ? record.updated_ms - record.started_ms : 0;
  row.next = record.next;
  row.continues = record.continues;
  return row;
}

struct Candidate {
  std::string id;
  std::string person;
  std::string device;
  std::string next;
  std::uint64_t started_ms = 0;
};

}  // namespace

std::vector<SendRow> send_history_update(core::AppState& state, std::vector<SendRow> rows) {
  std::vector<SentRecord> history = stored_history(state);
  // Drops them from the copy in memory; the stored text changes only if something is added below.
  std::erase_if(history, [](const SentRecord& r) { return r.state != "done" && !r.next; });

  std::set<std::string, std::less<>> recorded;
  for (const auto& r : history) recorded.insert(r.id);
  // A send that finished or stopped and is already recorded gives way to its record.
  std::erase_if(rows, [&](const SendRow& row) {
    return row.state != "sending" && recorded.contains(row.id);
  });
  // Built after the erasing above, so a row that gave way is not in it and its record is appended
  // at the end.
  std::set<std::string, std::less<>> live;
  for (const auto& row : rows) live.insert(row.id);

  std::vector<Candidate> candidates;
  for (const auto& r : history) {
    if (r.state != "done" && !live.contains(r.id) && r.next) {
      candidates.push_back({r.id, r.person, r.device, *r.next, r.started_ms});
    }
  }
  for (const auto& row : rows) {
    if (row.state == "stopped" && row.next) {
      candidates.push_back({row.id, row.person, row.device, *row.next, row.started_ms});
    }
  }
  // Stopped send id -> the send that takes it up; one taker each.
  std::map<std::string, std::string, std::less<>> continued_by;
  // `emplace` keeps the first taker if two records name the same send.
  for (const auto& r : history) {
    if (r.continues) continued_by.emplace(*r.continues, r.id);
  }

  // Oldest first, so when two rows fit the same stopped send, the earlier one gets it.
  std::stable_sort(rows.begin(), rows.end(), [](const SendRow& a, const SendRow& b) {
    return a.started_ms < b.started_ms;
  });
  for (auto& row : rows) {
    const Candidate* winner = nullptr;
    for (const auto& c : candidates) {
      if (c.id == row.id || c.person != row.person || c.device != row.device) continue;
      if (c.started_ms >= row.started_ms) continue;
      if (std::find(row.hashes.begin(), row.hashes.end(), c.next) == row.hashes.end()) continue;
      auto taken = continued_by.find(c.id);
      // A send already linked to this same row still fits, which keeps the link stable from one
      // call to the next.
      if (taken != continued_by.end() && taken->second != row.id) continue;
      // The latest start wins; on a tie the later candidate.
      if (!winner || c.started_ms >= winner->started_ms) winner = &c;
    }
    row.continues = winner ? std::optional<std::string>(winner->id) : std::nullopt;
    if (winner) continued_by.insert_or_assign(winner->id, row.id);
  }

  bool added = false;
  for (const auto& row : rows) {
    // Recorded sends that ended were erased from `rows` above, so these have no record yet.
    if (row.state == "done" || (row.state == "stopped" && row.next)) {
      history.push_back(record_of(row));
      added = true;
    }
  }
  if (added) {
    std::stable_sort(history.begin(), history.end(), [](const SentRecord& a, const SentRecord& b) {
      return a.updated_ms > b.updated_ms;
    });
    // Cut after sorting, so the records with the oldest `updated_ms` go.
    if (history.size() > k_send_history_size) history.resize(k_send_history_size);
    auto connection = state.lock_database();
    (void)core::write_setting(*connection, k_key, json::to_json(history));
  }

  for (const auto& r : history) {
    if (!live.contains(r.id)) rows.push_back(row_of(r));
  }
  return rows;
}

}  // namespace montaro::shares
