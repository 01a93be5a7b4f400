#include "app/shares/stop_engine.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>

#include "app/core/app.hpp"
#include "app/core/engine_stop.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

asio::awaitable<void> stop_engine(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  // Named, not made inside the co_await (runtime_asio.hpp): it holds the state.
  auto initiate = [&app, state](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    core::stop_engine(app.runtime(), state,
                      [shared] { core::detail::resume(shared, std::exception_ptr()); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace montaro::shares
