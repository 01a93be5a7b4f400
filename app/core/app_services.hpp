#pragma once
// What the application keeps in memory beside its database for as long as it runs: the session
// services (HTTP client, write subscribers, document-list cache), the relay list, the keys this
// PC holds, the key upkeep's status, the background services' wake-ups, the names of the
// members' devices, the people's pictures, the thumbnail stage's memory and the stop of a
// speech-model download. One object per application state, so two application cores can live in one
// process; sessions made for the state share it (`server::ApiClient::app`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/core/known_devices.hpp"
#include "app/core/picture_cache.hpp"
#include "app/core/thumb_memory.hpp"
#include "app/key_material/key_cache.hpp"
#include "app/key_material/key_status.hpp"
#include "app/runtime/wake_signal.hpp"
#include "app/server/api.hpp"
#include "app/server/session_services.hpp"
#include "base/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/set_once.hpp"
#include "base/typed_slots.hpp"
#include "engine/blobs/relays.hpp"

namespace montaro::runtime {
class JobStrand;  // job_strand.hpp
}  // namespace montaro::runtime

namespace montaro::core {

struct AppServices : server::SessionServices {
  explicit AppServices(const base::Clock& clock = base::system_clock(),
                       const server::HttpSettings& http_settings = {});

  // Built after the session services.
  base::Guarded<engine::blobs::RelayList> relays{"relay list"};
  key_material::KeyCache keys;
  key_material::KeyStatusSlot key_status;  // empty until the first key upkeep round has ended
  runtime::WakeSignal key_wake;            // starts the next key upkeep round at once
  runtime::WakeSignal pull_wake;           // the download worker looks for due downloads at once
  // Start the next round of the storage report and of the project-folder service at once; the
  // change feed wakes them when the service reports a change.
  runtime::WakeSignal storage_wake;
  runtime::WakeSignal project_folders_wake;
  // Serialises every change of project folders and their automatic shares: a cycle of the
  // project-folder service, a project folder's move, the added-files switch. Held across waits,
  // never around a database statement's own lock.
  base::AsyncMutex project_folder_lock;
  // Makes changes of the Resolve library's projects exclusive: relinking, opening, checking in,
  // discarding and the check-out service's version step each hold it for their whole change.
  // Never taken while project_folder_lock is wanted by the holder.
  base::AsyncMutex library_lock;
  // The strand that making or opening the user key, a start-over, the key upkeep's visit of the
  // workspaces and a new workspace's first key and name run on, one job at a time, so this
  // application makes a key once, never twice side by side, and a round never works from a
  // listing that a creation is changing; made on first use (app/keys/key_jobs.hpp).
  base::SetOnce<std::weak_ptr<runtime::JobStrand>> key_jobs;
  // Set by commands that change which files this PC holds; the storage service clears it and
  // reports the holdings at once. Set at start, so the first report comes without waiting.
  std::atomic<bool> holdings_changed{true};
  // Filled by the access guard at each sync; read by the sends view.
  KnownDevices known_devices;
  // The strand that publishing this PC's activity runs on, and moving and deleting items while
  // they rewrite activity rows and documents, one job at a time; made on first use
  // (app/workspace/activity_jobs.hpp). A job on it never waits for the share table: no strand's job
  // waits for a coroutine (app/runtime/job_strand.hpp).
  base::SetOnce<std::weak_ptr<runtime::JobStrand>> activity_jobs;
  // Asks for a run that publishes this PC's activity of a workspace; returns at once. Installed
  // by the workspace layer at start-up; unset, nothing is published.
  base::SetOnce<std::function<void(std::int64_t workspace)>> publish_activity_hook;
  // Set by the share service: loads the shares and starts the engine again after an update that
  // stopped them could not be installed, calling `done` once the start has ended either way.
  base::SetOnce<std::function<void(std::function<void()> done)>> restart_engine;
  PictureCache pictures;
  // Hold the lock only for copies and small updates, never across a wait or a job.
  base::Guarded<ThumbState> thumbs{"thumbnail state"};
  // Asks a running speech-model download to stop. The download reads it while it runs and
  // clears it before it starts.
  std::atomic<bool> model_download_cancel{false};
  // What the layers above the core keep in memory for this application (the review session, the
  // review log cache, ...), one object of each kind.
  base::TypedSlots layer_state;
};

// The application a session works for; a bare session here is a programming error
// (std::logic_error).
AppServices& app_services(const server::ApiClient& client);

}  // namespace montaro::core
