#pragma once
// The history of this PC's finished and stopped sends, kept across restarts in the settings key
// `send_history` (at most 50 records, newest `updatedMs` first), and the linking of a send that
// takes up a stopped one.

#include <vector>

#include "app/shares/send_row.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

inline constexpr std::size_t k_send_history_size = 50;

// The rows of this run's sends that remain, oldest start first, each with its `continues`
// decided, followed by a row for every stored record without a row of its own. Stores the sends
// that finished, or stopped with a `next`, the first time it sees them. Never fails: an
// unreadable history counts as empty, a failed write is ignored.
std::vector<SendRow> send_history_update(core::AppState& state, std::vector<SendRow> rows);

}  // namespace montaro::shares
