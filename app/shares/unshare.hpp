#pragma once
// Stopping sharing a folder of this PC: the one way a share ends, for the user's remove and for
// deleting the series, project or workspace it belongs to. The folder on disk is not touched.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"

namespace montaro::core {
class App;
}

namespace montaro::shares {

// A project folder's automatic share first stops its added files being shared (a failure there
// ends it, the share as it was); any other share in the table gets its "Stopped sharing" entry.
// Then the share is removed everywhere (`drop_share`), also when the table has no entry for it.
// The error is worded for the user by error_text.
boost::asio::awaitable<base::Status> unshare(core::App& app, std::int64_t share_id);

// What a deletion does when one share of several can't be unshared.
enum class UnshareFailure {
  stop,   // deleting a series or a project: the first error ends it
  go_on,  // deleting a workspace: the others are unshared all the same
};

// Unshares the ids in turn; the first error is the answer.
boost::asio::awaitable<base::Status> unshare_each(core::App& app, std::vector<std::int64_t> share_ids,
                                                  UnshareFailure on_failure);

}  // namespace montaro::shares
