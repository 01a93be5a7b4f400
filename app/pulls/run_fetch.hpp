#pragma once
// The task of one running download: it chooses where the engine keeps the download's partial
// data, has the engine fetch, place and check the chosen files, lets each step reach the page,
// and records the outcome: done with its measurements and the received files, handed to the
// failure handling, or back in the queue when the program is quitting.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/pulls/pull_hooks.hpp"
#include "app/pulls/pull_rows.hpp"
#include "base/error.hpp"
#include "engine/blobs/events.hpp"
#include "platform/drives.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class App;
}

namespace montaro::pulls {

struct FetchRequest {
  std::int64_t id = 0;
  std::string ticket;
  std::string dest;
  std::optional<std::vector<std::string>> chosen;  // absent: every file
  std::optional<HashMap> expected;                 // path -> BLAKE3, when the folder was read
  std::int64_t attempt = 0;                        // the row's attempts after this start
  core::StopFlag stop;
};

// The partial folder when it or, failing the working folder, the destination's drive is there;
// else the working folder in the data folder (a network or removable place).
std::filesystem::path choose_work_folder(std::string_view dest, std::int64_t id,
                                         const std::filesystem::path& data_folder,
                                         const std::vector<platform::DriveInfo>& drives);

// "12 s", "1 min 0 s", "1 h 0 min": whole seconds, halves rounded away from zero.
std::string relay_duration_text(double secs);

// The engine's fetch as the program runs it: the ticket read, both folders made, the download's
// own store opened in the work folder, and a mismatched or missing file turned into the SHA-256
// error. Blocking.
base::Result<engine::blobs::FetchReport> fetch_files(core::AppState& state, const FetchCall& call);

// The finish of a fetched download as one transaction: the own-share filter of the expected
// SHA-256 map, the row made done with the measurements, and the received files. Nothing of it is
// kept when a statement fails. The caller holds the database lock.
base::Status finish_pull(sqlite::Db& db, std::int64_t id, const engine::blobs::FetchReport& summary,
                         const std::set<std::string>& own_paths, std::int64_t now);

// Runs as its own task, spawned once the row is running and its stop flag registered.
boost::asio::awaitable<void> run_fetch(core::App& app, FetchRequest request, PullHooks hooks = {});

}  // namespace montaro::pulls
