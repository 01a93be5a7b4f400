#pragma once
// What the thumbnail stage remembers for the life of the process: the hashes whose thumbnail
// could not be made, and each share's last published thumbnail collection. Kept per engine
// identity (its endpoint id), so two application cores in one process never see each other's.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/guarded.hpp"
#include "engine/snapshot.hpp"

namespace montaro::engine {
class TransferEngine;
}

namespace montaro::shares::detail {

struct ThumbState {
  std::set<std::string> failed_thumbs;  // never cleared while the process runs
  std::map<std::int64_t, engine::Snapshot> thumb_snapshots;
};

// Hold the lock only for copies and small updates, never across a wait or a job.
base::Guarded<ThumbState>& thumb_state(const engine::TransferEngine& engine);

// Empties the engine's state as a restart of the program would; for tests.
void restart_thumb_state(const engine::TransferEngine& engine);

}  // namespace montaro::shares::detail
