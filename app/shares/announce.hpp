#pragma once
// A share's announcement to its workspace (one sealed document per share) and unsharing.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::shares {

// Writes (or, for an empty project-folder share, withdraws) the share's announcement and records
// the outcome in its table entry; does nothing while signed out or before the engine runs.
boost::asio::awaitable<void> announce_share(core::App& app, std::int64_t share_id);

// Removes the share everywhere: table entry, engine tags and thumbnails, its document, its rows.
// The error is worded for the user by error_text.
boost::asio::awaitable<base::Status> drop_share(core::App& app, std::int64_t share_id);

// "share:<server device id>:<share id>"; none without a stored server device id.
std::optional<std::string> share_doc_id(core::AppState& state, std::int64_t share_id);

}  // namespace montaro::shares
