#pragma once
// Installing the update the host offers now: checked again, downloaded and its signature checked,
// unpacked beside the running copy and checked against its digest list, and only then the
// downloads and the engine stopped, `current` switched and the new program started with this
// one's arguments, after which this program quits. A failure after the stop puts everything back
// and starts the transfers again. One sentence answers the page either way.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/install_place.hpp"
#include "app/updater/update_manifest.hpp"
#include "app/updater/update_state.hpp"
#include "app/updater/updater_settings.hpp"
#include "base/error.hpp"

namespace montaro::runtime {
class Runtime;
}

namespace montaro::updater {

extern const std::string_view k_up_to_date;
extern const std::string_view k_already_installing;
extern const std::string_view k_installing;

// What the installation uses from outside, so a test can stand in for each.
// Members carry initializers so designated initializers may leave any of them out.
struct InstallParts {
  runtime::Runtime& runtime;
  UpdateState& state;
  std::function<base::Result<UpdaterSettings>()> settings{};
  // Blocking; the update check proper.
  std::function<base::Result<std::optional<FoundUpdate>>(const UpdaterSettings&)> check{};
  std::function<void()> changed{};  // `update-changed` to every window
  bool demo = false;
  std::function<std::optional<InstallPlace>()> place{};
  std::vector<std::string> arguments{};  // the program's own, its path left out
  std::function<boost::asio::awaitable<void>()> stop_transfers{};
  std::function<boost::asio::awaitable<void>()> restart_transfers{};
  // Starts the new program as a child that outlives this one; blocking.
  std::function<base::Status(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments)>
      start_program{};
  // Ends this program with exit code 0 in its orderly way.
  std::function<void()> quit{};
};

// The answer on success ("Montaro is up to date.", the demo sentence, or `k_installing` when the
// quit has been asked for); the sentence to show on failure.
boost::asio::awaitable<base::Result<std::string>> install_update(InstallParts parts);

}  // namespace montaro::updater
