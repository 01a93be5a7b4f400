#pragma once
// Real timers: Asio steady timers whose `done` runs on `executor`, counting in the steady clock.

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "base/timers.hpp"

namespace montaro::base {

std::unique_ptr<Timers> asio_timers(boost::asio::any_io_executor executor);

}  // namespace montaro::base
