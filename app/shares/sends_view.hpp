#pragma once
// What this PC has sent, or is sending, to whom and from which shared folder: the engine's send
// and request logs joined with the published files of the shares and the names of the members'
// devices, merged with the stored send history. Made anew on every call; never fails.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/known_devices.hpp"
#include "app/core/share_table.hpp"
#include "app/shares/send_row.hpp"
#include "engine/node_access.hpp"

namespace montaro::core {
class App;
class AppState;
}

namespace montaro::shares {

struct SharedFile {
  std::string folder;  // the share's folder as text
  std::string path;    // relative to it, "/"-separated
  std::uint64_t size = 0;
};

// BLAKE3 hex of every file of every published snapshot; where two hold the same hash, the first
// met in the table's own order keeps it.
using SharedFileIndex = std::unordered_map<std::string, SharedFile>;

SharedFileIndex index_shares(const core::ShareTable::Map& shares);
// One job of the share table.
boost::asio::awaitable<SharedFileIndex> shared_file_index(core::App& app);

using DeviceNames = std::function<std::optional<core::DeviceName>(std::string_view endpoint_id)>;
// "direct" or "relay" for a peer's open paths; none when the endpoint can tell nothing.
using PeerRoutes = std::function<std::optional<std::string>(std::string_view endpoint_id)>;

// One row per send record that asks for at least one shared file, in the logs' order. A peer's
// route is asked once per call, for running sends only.
std::vector<SendRow> live_send_rows(const std::vector<engine::SendRecord>& sends,
                                    const std::vector<engine::RequestRecord>& requests,
                                    const SharedFileIndex& index, const DeviceNames& names,
                                    const PeerRoutes& routes);

// Folds every send into the one that takes it up, then orders by last activity, newest first.
std::vector<SendRow> join_continued_sends(std::vector<SendRow> rows);

// The latest row of a person and device whose peer is connected without a running send reads
// "checking" when it was "stopped".
void mark_checking(std::vector<SendRow>& rows, const std::set<std::string>& idle_peers,
                   const DeviceNames& names);

boost::asio::awaitable<std::vector<SendRow>> sends_view(core::App& app, core::AppState& state);
// The same for work on the blocking pool, with the index its caller read from the share table.
std::vector<SendRow> sends_view_blocking(core::AppState& state, const SharedFileIndex& index);

}  // namespace montaro::shares
