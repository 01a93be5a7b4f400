#pragma once
// Deleting the account on the service and then clearing this PC of it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::people {

// Appends a row to the activity log (kind, text), with no workspace.
using LogActivity = std::function<void(const std::string& kind, const std::string& text)>;

// The ids of the shares added while `account` was signed in; the first unreadable row fails.
base::Result<std::vector<std::int64_t>> account_share_ids(sqlite::Db& db, std::string_view account);

// After the service deleted the account: its shares stop and are forgotten (rows, table entries,
// engine tags and thumbnails, the latter two only once the engine runs), the sign-in, identity
// and every key but the device key go, and the page hears of it. Every failure is skipped.
// Awaited at once: `account` and `log` are held by reference.
boost::asio::awaitable<void> forget_account_here(core::App& app, core::AppState& state,
                                                 const std::string& account, const LogActivity& log);

// Asks the service to delete the account with the e-mailed code (trimmed) and the two-factor
// code (when it holds more than white space, sent as given); on success clears this PC. The
// error is the request's own, its first message what the user is shown; a refused deletion
// changes nothing here.
boost::asio::awaitable<base::Result<server::AccountDeleted>> delete_account_now(
    core::App& app, core::AppState& state, std::string code, std::optional<std::string> totp,
    LogActivity log);

}  // namespace montaro::people
