#pragma once
// GET /v1/changes?since=SEQ&boot=BOOT: a long poll, answered as soon as a change concerns the
// caller, or with nothing new once `hold` has passed. Only the HTTP layer includes this.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "service/detail/api.hpp"

namespace montaro::service::detail {

bool is_changes_request(const Request& request);

boost::asio::awaitable<Reply> answer_changes(Context& context, const Request& request,
                                             std::chrono::milliseconds hold);

}  // namespace montaro::service::detail
