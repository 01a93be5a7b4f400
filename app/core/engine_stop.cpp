#include "app/core/engine_stop.hpp"

#include <boost/asio/bind_executor.hpp>

#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::core {

void stop_engine(runtime::Runtime& runtime, std::shared_ptr<AppState> state,
                 std::function<void()> done) {
  auto& table = state->share_table();
  table.async_lock(boost::asio::bind_executor(
      blocking_pool(runtime), [state = std::move(state), done = std::move(done)] {
        {
          ShareTable::Map dropped;
          {
            ShareTable::Lock held(state->share_table());
            held->swap(dropped);
          }
        }
        if (auto engine = state->engine_if_running()) engine->stop();
        if (done) done();
      }));
}

}  // namespace montaro::core
