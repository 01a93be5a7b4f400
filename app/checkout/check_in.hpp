#pragma once
// Checking a project in: this PC's library copy becomes a version pack in this user's versions
// folder of the project, and, when handing back, the lock says the version is on its way.
// Takes library_lock for the whole call: its caller must not hold it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::checkout {

struct CheckInResult {
  std::optional<std::string> version;  // the version file placed; none when nothing was packed
  bool released = false;               // the lock document was deleted
};
constexpr auto json_record(const CheckInResult*) {
  return json::record<CheckInResult>("CheckInResult",
                                     json::field("version", &CheckInResult::version),
                                     json::field("released", &CheckInResult::released));
}

// A named point of a check-in where tests step in, as a program opening the project would.
struct CheckInHooks {
  // The library copy has been copied for packing; the check that nobody wrote it follows.
  std::function<void(const std::filesystem::path& library_copy)> copied;
};

// Fails with one sentence for the page. An unchanged copy packs nothing; a failure never touches
// the library copy, so its changes stay for the next try.
boost::asio::awaitable<base::Result<CheckInResult>> check_in(core::App& app, std::int64_t workspace,
                                                             std::string project, bool hand_back,
                                                             CheckInHooks hooks = {});

}  // namespace montaro::checkout
