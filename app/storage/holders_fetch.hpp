#pragma once
// The `who_has` and `file_holders` commands: the workspace's documents and members fetched for
// the call, errors as the service gave them.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/who_holds.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::storage {

boost::asio::awaitable<base::Result<std::vector<PcSummary>>> who_has(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project);
boost::asio::awaitable<base::Result<std::vector<ShareHolder>>> file_holders(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project);

}  // namespace montaro::storage
