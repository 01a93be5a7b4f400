#include "app/core/engine_stop.hpp"

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"

namespace montaro::core {

void stop_engine(App& app, std::shared_ptr<AppState> state, std::function<void()> done) {
  auto& runtime = app.runtime();
  app.share_table().post([&runtime, state = std::move(state), done = std::move(done)](ShareTable::Map& entries) mutable {
    auto dropped = std::make_shared<ShareTable::Map>();
    dropped->swap(entries);
    // The watchers are joined and the engine stopped out of the table's turn.
    runtime.spawn_blocking([dropped = std::move(dropped), state = std::move(state), done = std::move(done)] {
      dropped->clear();
      if (auto engine = state->engine_if_running()) engine->stop();
      if (done) done();
    });
  });
}

}  // namespace montaro::core
