#include "app/shares/detail/thumb_state.hpp"

#include <memory>
#include <mutex>

#include "engine/transfer_engine.hpp"

namespace montaro::shares::detail {

namespace {

struct States {
  std::mutex mutex;
  // Entries are never removed, so a reference handed out stays valid.
  std::map<std::string, std::unique_ptr<base::Guarded<ThumbState>>> by_endpoint;
};

States& states() {
  static States all;
  return all;
}

}  // namespace

base::Guarded<ThumbState>& thumb_state(const engine::TransferEngine& engine) {
  auto& all = states();
  std::lock_guard lock(all.mutex);
  auto& slot = all.by_endpoint[engine.key().id_hex()];
  if (!slot) slot = std::make_unique<base::Guarded<ThumbState>>("thumbnail state");
  return *slot;
}

void restart_thumb_state(const engine::TransferEngine& engine) {
  auto held = thumb_state(engine).lock();
  *held = ThumbState{};
}

}  // namespace montaro::shares::detail
