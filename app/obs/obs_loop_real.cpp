// The link loop's real link: obs_connect on the application's runtime, timed by its timers, and
// the real key service.

#include "app/core/app.hpp"
#include "app/obs/hotkey_service.hpp"
#include "app/obs/obs_loop.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::obs {

ObsLoopDeps real_obs_loop_deps(core::App& app) {
  // The timers live as long as the application, which outlives its runtime's tasks.
  std::shared_ptr<base::Timers> timers(std::shared_ptr<void>(), &app.timers());
  auto executor = runtime::io_context(app.runtime()).get_executor();
  ObsLoopDeps deps;
  deps.timers = timers;
  deps.start_hotkeys = [&app](KeyPressSender presses) {
    start_hotkey_service(app, std::move(presses));
  };
  deps.connect = [executor, timers](
                     std::string url,
                     std::string password) -> boost::asio::awaitable<base::Result<ObsConnection>> {
    return obs_connect(executor, std::move(url), std::move(password), timers);
  };
  return deps;
}

}  // namespace montaro::obs
