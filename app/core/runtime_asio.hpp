#pragma once
// The runtime's Asio side, for the few files that do networking or timers on it.

#include <boost/asio/io_context.hpp>

#include "app/core/runtime.hpp"

namespace montaro::core {

boost::asio::io_context& io_context(Runtime& runtime);

}  // namespace montaro::core
