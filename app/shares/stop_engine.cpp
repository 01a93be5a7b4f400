/*
 * Turns stopping and restarting the engine, which report their end through a callback, into
 * coroutines to await. Each parks itself with async_park and passes on a callback that resumes it;
 * the empty exception pointer means it resumes without an error.
 */
#include "app/shares/stop_engine.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/engine_stop.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/resume_on.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

asio::awaitable<void> stop_engine(core::App& app) {
  auto state = app.state();
  // Without a state there is no engine to stop, so the caller goes on at once.
  if (!state) co_return;
  // Named, not made inside the co_await (runtime_asio.hpp): it holds the state.
  auto initiate = [&app, state](base::Resume<std::exception_ptr> resume) {
    core::stop_engine(app, state, [resume = std::move(resume)] { resume(std::exception_ptr()); });
  };
  co_await base::async_park<std::exception_ptr>(asio::use_awaitable, std::move(initiate));
}

asio::awaitable<void> restart_engine(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  auto restart = state->services().restart_engine.get();
  if (!restart) co_return;
  // The lambda owns the callable, so nothing in it refers back to the looked-up service.
  auto initiate = [restart = std::move(*restart)](base::Resume<std::exception_ptr> resume) {
    restart([resume = std::move(resume)] { resume(std::exception_ptr()); });
  };
  co_await base::async_park<std::exception_ptr>(asio::use_awaitable, std::move(initiate));
}

}  // namespace montaro::shares
