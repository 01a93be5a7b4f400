#pragma once
// What the thumbnail stage remembers while the program runs: the hashes whose thumbnail could
// not be made, and each share's last published thumbnail collection. One per application
// (app_services.hpp), so two application cores in one process never see each other's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "engine/blobs/snapshot.hpp"

namespace montaro::core {

struct ThumbState {
  // The most failed hashes kept; beyond it the oldest is forgotten and tried once more.
  static constexpr std::size_t k_failed_limit = 4096;

  std::set<std::string> failed_thumbs;  // not tried again while the program runs
  std::deque<std::string> failed_order;  // the same hashes, oldest first
  std::map<std::int64_t, engine::blobs::Snapshot>
      thumb_snapshots;  // by share; a forgotten share's goes
  // Fetches of other PCs' thumbnails, by share document id: when each last started (kept for the
  // program's run), and those running now.
  std::map<std::string, std::chrono::steady_clock::time_point> last_fetch;
  std::set<std::string> in_flight;

  void remember_failed(const std::string& hash);
};

}  // namespace montaro::core
