#pragma once
// One update check: the manifest fetched over HTTPS within the updater's time limit and reply
// cap, then read. 204 is no update; any other answer that is not a success fails. Blocks for the
// whole exchange: run it on the blocking pool.

#include <cstddef>
#include <optional>
#include <string>

#include "app/updater/update_manifest.hpp"
#include "app/updater/updater_settings.hpp"
#include "base/error.hpp"

namespace montaro::server {
struct HttpReply;
}

namespace montaro::updater {

// One GET of `url` from the update host with the updater's time limit, trust and https only, its
// body capped at `max_bytes`: the reply whatever its status, or "Couldn't reach the update host:
// …".
base::Result<server::HttpReply> ask_update_host(const UpdaterSettings& settings,
                                                const std::string& url, std::size_t max_bytes);

// None: no update. Every failure is one line.
base::Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings);

}  // namespace montaro::updater
