#pragma once
// The check-out service: every few seconds it finishes this PC's hand-backs once their versions
// are listed, adopts projects started here, checks in checked-out projects that were open in
// Resolve and have closed, and every few sweeps brings newer versions into the library (or asks
// for their download). It runs from start-up to the end of the program, one sweep at a time.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app/checkout/local_state.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}
namespace montaro::runtime {
class Timers;
}

namespace montaro::checkout {

struct CheckoutServiceSettings {
  std::chrono::milliseconds period{4000};  // from the end of one sweep to the start of the next
  std::uint64_t version_every = 8;         // the version step runs in every such sweep
  // While Resolve runs, a project whose files nobody holds open counts as closed only once it has
  // stayed so this long: a program that opens its database for each write is not done with it.
  std::chrono::milliseconds settle{60'000};
  // A version whose time lies further ahead of this PC's clock is not taken for the newest.
  std::chrono::milliseconds future_slack{60'000};
};

// A failure that trying again later may mend: the service could not be reached, or failed.
bool connection_failure(const base::Error& error);

// What the service keeps between sweeps; lost when the program ends.
class CheckoutSweeps {
 public:
  explicit CheckoutSweeps(CheckoutServiceSettings settings = {}) : settings_(settings) {}

  // One sweep, as the loop runs it every period.
  boost::asio::awaitable<void> sweep(core::App& app);

  std::uint64_t sweeps() const { return sweeps_; }

 private:
  boost::asio::awaitable<void> finish_hand_backs(core::App& app);
  boost::asio::awaitable<void> visit_projects(core::App& app);
  boost::asio::awaitable<void> adopt(core::App& app, const std::filesystem::path& root,
                                     const LocalEntry& entry, const std::filesystem::path& folder);
  boost::asio::awaitable<void> watch_closing(core::App& app, const LocalEntry& entry, bool open);
  boost::asio::awaitable<void> look_for_newer(core::App& app, const std::filesystem::path& root,
                                              const LocalEntry& entry,
                                              const std::filesystem::path& folder);
  // The first time a pack is found missing; later calls answer false.
  bool queue_once(const std::string& sha256);
  // Whether the project's files are in use, with Resolve's run and the settle time counted;
  // `seen_open` is the record's: the project was open since its check-out.
  bool project_open(const std::string& key, const std::filesystem::path& folder,
                    bool resolve_runs, bool seen_open, const base::Clock& clock);

  const CheckoutServiceSettings settings_;
  std::uint64_t sweeps_ = 0;
  std::mutex queued_mutex_;
  std::set<std::string> queued_;
  // When each project ("<workspace>:<project>") was last seen in use.
  std::map<std::string, std::chrono::steady_clock::time_point> last_in_use_;
};

// Starts the service's loop on a strand of its own, on `timers` (the application's when null).
void start_checkout_service(core::App& app, runtime::Timers* timers = nullptr,
                            CheckoutServiceSettings settings = {});

}  // namespace montaro::checkout
