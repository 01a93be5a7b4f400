#pragma once
// The four numbers of the transfers badge: files still to download, files still to send,
// downloads that stopped, and sends that stopped during the last day. Never fails: what cannot
// be read counts as nothing.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "app/shares/sends_view.hpp"
#include "base/clock.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}

namespace montaro::pulls {

struct TransferCounts {
  std::uint64_t download = 0;  // files to come for running, queued and waiting downloads
  std::uint64_t send = 0;      // shared files that running sends still have to deliver
  std::uint64_t stopped = 0;   // of the newest 200 downloads: paused, failed or failed to verify
  std::uint64_t unsent = 0;    // sends "stopped" with activity in the last 24 hours
  bool operator==(const TransferCounts&) const = default;
};

constexpr auto json_record(const TransferCounts*) {
  return json::record<TransferCounts>(
      "TransferCounts", json::field("download", &TransferCounts::download),
      json::field("send", &TransferCounts::send), json::field("stopped", &TransferCounts::stopped),
      json::field("unsent", &TransferCounts::unsent));
}

boost::asio::awaitable<TransferCounts> transfer_counts(
    core::App& app, core::AppState& state, const base::Clock& clock = base::system_clock());
// The same for work on the blocking pool, with the index its caller read from the share table.
TransferCounts transfer_counts_blocking(core::AppState& state, const shares::SharedFileIndex& index,
                                        const base::Clock& clock = base::system_clock());

}  // namespace montaro::pulls
