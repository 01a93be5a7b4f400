#pragma once
// One update check: the manifest fetched over HTTPS within the updater's time limit and reply
// cap, then read. 204 is no update; any other answer that is not a success fails. Blocks for the
// whole exchange: run it on the blocking pool.

#include <optional>

#include "app/updater/update_manifest.hpp"
#include "app/updater/updater_settings.hpp"
#include "base/error.hpp"

namespace montaro::updater {

// None: no update. Every failure is one line.
base::Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings);

}  // namespace montaro::updater
