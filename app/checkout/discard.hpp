#pragma once
// Discarding this PC's changes to a project: its library copy is set aside (kept, not deleted),
// this PC forgets its state of the project, gives the lock back when this user holds it, and
// brings the newest version back when its pack is on this PC. Takes library_lock for the whole
// call: its caller must not hold it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::checkout {

// Answers where the copy went (inside ".montaro/previous" of the library), or none when this PC
// had no copy. Fails with one sentence for the page.
boost::asio::awaitable<base::Result<std::optional<std::string>>> discard_changes(
    core::App& app, std::int64_t workspace, std::string project);

}  // namespace montaro::checkout
