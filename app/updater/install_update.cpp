/*
 * Runs one installation as a coroutine, handing the file and network work to blocking threads and
 * coming back between steps. The steps that can fail without disturbing the user come first:
 * check, download, place, unpack and a look at the program. Only then are the transfers stopped,
 * the link switched and the new program started. From the stop onwards a failure has to restart
 * the transfers before it answers.
 */
#include "app/updater/install_update.hpp"

#include <atomic>
#include <system_error>

#include "app/runtime/runtime_asio.hpp"
#include "app/updater/release_download.hpp"
#include "platform/updater/install_root.hpp"
#include "platform/updater/release_archive.hpp"

namespace montaro::updater {

namespace fs = std::filesystem;
namespace pu = platform::updater;

const std::string_view k_up_to_date = "Montaro is up to date.";
const std::string_view k_already_installing = "An update is already being installed.";
const std::string_view k_installing = "Installing\xE2\x80\xA6";

namespace {

constexpr std::string_view k_check_failed = "Couldn't check for updates: ";
constexpr std::string_view k_not_downloaded =
    "The update didn't download or didn't pass its signature check, so nothing was installed: ";
constexpr std::string_view k_did_not_start = "The installer didn't start: ";

// One installation at a time in this process.
std::atomic<bool> g_installing{false};

struct Installing {
  // Whoever swaps false for true holds the claim. A second caller gets true back, so `held` is
  // false and its destructor leaves the first caller's flag alone.
  bool held = !g_installing.exchange(true);
  ~Installing() {
    if (held) g_installing.store(false);
  }
};

std::string demo_sentence(const DownloadedRelease& release) {
  return "Demo: version " + release.version + " downloaded and its signature checked (" +
         std::to_string(release.archive.size()) + " bytes). Not installed.";
}

// A folder of the same version left by an installation that ended half-way; `current` names the
// running copy, so it is not in use.
base::Status clear_leftover(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) return base::fail("Couldn't remove " + folder.string() + ": " + error.message());
  return {};
}

// A regular file that its owner may execute passes; a missing file, a folder or a file without
// that bit fails.
base::Status check_program(const fs::path& program) {
  std::error_code error;
  const auto status = fs::status(program, error);
  if (error || !fs::is_regular_file(status) ||
      (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return base::fail("the release has no program at " + program.string() + ".");
  }
  return {};
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> install_update(InstallParts parts) {
  // Lives in the coroutine's frame, so the claim lasts across the waits below and ends on
  // whichever `co_return` is taken.
  Installing installing;
  if (!installing.held) co_return base::fail(std::string(k_already_installing));

  auto settings = parts.settings();
  if (!settings) co_return base::fail(std::move(settings).error());

  // Captures by reference hold here because this frame stays suspended until the blocking call is
  // done; the same goes for the lambdas below.
  auto check = [&] { return parts.check(*settings); };
  auto found = co_await runtime::spawn_blocking(parts.runtime, check);
  if (!found) co_return base::fail(std::string(k_check_failed) + found.error().full_text());
  if (!*found) {
    (void)parts.state.replace_known(std::nullopt);
    if (parts.changed) parts.changed();
    co_return std::string(k_up_to_date);
  }

  auto download = [&] { return download_release(*settings, **found); };
  auto release = co_await runtime::spawn_blocking(parts.runtime, download);
  if (!release) co_return base::fail(std::string(k_not_downloaded) + release.error().full_text());
  if (parts.demo) co_return demo_sentence(*release);

  auto place_of = parts.place;
  const std::optional<InstallPlace> place =
      co_await runtime::spawn_blocking(parts.runtime, place_of);
  if (!place) co_return base::fail(std::string(k_not_installed));

  // No code of the release runs before the signature and every file's digest have passed.
  const fs::path folder = place->root / release->version;
  // The new program is expected where the running one sits in its own folder: bin/montaro_app
  // under 0.4.8 becomes bin/montaro_app under 0.5.0.
  const fs::path program = folder / place->program_in_folder;
  auto unpack = [&]() -> base::Status {
    if (auto cleared = clear_leftover(folder); !cleared) return cleared;
    return pu::unpack_release(release->archive, folder);
  };
  if (auto unpacked = co_await runtime::spawn_blocking(parts.runtime, unpack); !unpacked) {
    co_return base::fail(std::string(k_not_downloaded) + unpacked.error().full_text());
  }
  // Gives the archive's bytes up once they are on disk; `version` is still needed below.
  release->archive = {};
  auto look = [&] { return check_program(program); };
  if (auto there = co_await runtime::spawn_blocking(parts.runtime, look); !there) {
    auto remove = [&] { return clear_leftover(folder); };
    (void)co_await runtime::spawn_blocking(parts.runtime, remove);
    co_return base::fail(std::string(k_did_not_start) + there.error().full_text());
  }

  // Last step before the switch, so the failures above leave the transfers running.
  co_await parts.stop_transfers();

  auto switch_and_start = [&]() -> base::Status {
    // The link moves before the start, so the new program already finds `current` naming its own
    // folder.
    auto switched = pu::switch_current(place->root, release->version);
    if (!switched) {
      (void)clear_leftover(folder);
      return base::fail(std::move(switched).error());
    }
    if (auto started = parts.start_program(program, parts.arguments); !started) {
      // switch_back removes the new folder too.
      (void)pu::switch_back(place->root, *switched);
      return started;
    }
    return {};
  };
  if (auto started = co_await runtime::spawn_blocking(parts.runtime, switch_and_start); !started) {
    co_await parts.restart_transfers();
    co_return base::fail(std::string(k_did_not_start) + started.error().full_text());
  }
  parts.quit();
  co_return std::string(k_installing);
}

}  // namespace montaro::updater
