#pragma once
// The earlier versions of a share's files: every version of each file that had more than one,
// and which of them the share offers now.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/shares/share_db.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}

namespace montaro::shares {

// By path in byte order, newest first_seen first within a path, 500 rows at most in all.
inline constexpr std::string_view k_share_history_query =
    "SELECT path, blake3, size, modified_ms, first_seen, last_seen FROM file_versions\n"
    "         WHERE share_id = ?1 AND path IN (SELECT path FROM file_versions WHERE share_id = ?1 "
    "GROUP BY path HAVING COUNT(*) > 1)\n"
    "         ORDER BY path, first_seen DESC LIMIT 500";

// The snapshot's files are copied in a job of the share table, and the database is read on the
// blocking pool after it; a share without an entry or snapshot has nothing current. Any database
// error fails the whole list.
boost::asio::awaitable<base::Result<std::vector<FileVersionRow>>> share_history(
    core::App& app, core::AppState& state, std::int64_t share_id);

}  // namespace montaro::shares
