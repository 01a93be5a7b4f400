/*
 * Keeps one download record per application and drives a download from request to finish. A
 * request claims the record by setting it to "downloading"; the task then fetches the models, with
 * each progress record replacing the last, and ends by emptying the record or storing a failure.
 * Changes are announced after the record's lock is released, so a listener can read the record at
 * once.
 */
#include "app/transcripts/model_state.hpp"

#include <mutex>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/transcripts/jobs_tables.hpp"

namespace montaro::transcripts {
namespace {

// Kept per application in the services' layer slots.
struct ModelDownloadSlot {
  std::mutex lock;
  std::optional<ModelDownload> record;
};

ModelDownloadSlot& slot_of(core::AppState& state) {
  return state.services().layer_state.get<ModelDownloadSlot>();
}

void announce(core::AppState& state) { emit_transcripts_changed(state.events()); }

// The error_code form doesn't throw: a path that can't be examined counts as not there, and so
// does a folder.
bool model_file_there(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

ModelDownload failed_record(std::string text) {
  ModelDownload r;
  r.status = "failed";
  r.error = std::move(text);
  return r;
}

}  // namespace

std::optional<ModelDownload> model_download(core::AppState& state) {
  ModelDownloadSlot& slot = slot_of(state);
  std::lock_guard hold(slot.lock);
  return slot.record;
}

// The lock is not recursive, so `under_lock` must not call model_download or set_model_download
// for the same state.
void with_model_download(
    core::AppState& state,
    const std::function<void(const std::optional<ModelDownload>&)>& under_lock) {
  ModelDownloadSlot& slot = slot_of(state);
  std::lock_guard hold(slot.lock);
  under_lock(slot.record);
}

void set_model_download(core::AppState& state, std::optional<ModelDownload> record) {
  {
    ModelDownloadSlot& slot = slot_of(state);
    std::lock_guard hold(slot.lock);
    slot.record = std::move(record);
  }
  announce(state);
}

base::Result<ModelRequest> request_model_download(core::AppState& state) {
  ModelDownloadSlot& slot = slot_of(state);
  {
    std::unique_lock hold(slot.lock);
    if (slot.record &&
        (slot.record->status == "downloading" || slot.record->status == "checking")) {
      return ModelRequest::already_running;
    }
    if (!model_file_there(speech_model_path(state.data_folder()))) {
      // Clears a cancel left from an earlier attempt before the new one becomes visible; otherwise
      // its first chunk would end in "Stopped."
      state.services().model_download_cancel = false;
      ModelDownload starting;
      starting.status = "downloading";
      slot.record = starting;
      hold.unlock();
      announce(state);
      return ModelRequest::started;
    }
  }
  {
    // The record's lock has been given up by now. Taking the database lock inside it would be
    // allowed, but set_model_download below takes the record's lock again.
    auto db = state.lock_database();
    if (auto written = core::write_setting(*db, "transcripts", "on"); !written) {
      return base::fail(std::move(written.error()));
    }
  }
  set_model_download(state, std::nullopt);
  return ModelRequest::present;
}

std::optional<std::string> download_speech_models(core::AppState& state,
                                                  const std::filesystem::path& speech_model,
                                                  const ModelHost& host, const base::Clock& clock) {
  const std::atomic<bool>& stop = state.services().model_download_cancel;
  ModelProgress publish = [&state](const ModelDownload& r) { set_model_download(state, r); };
  std::filesystem::path vad = vad_model_path_beside(speech_model);
  // Presence alone decides. A voice-activity model fetched before the speech model failed is kept,
  // so the next attempt goes straight to the speech model.
  if (!model_file_there(vad)) {
    if (auto failed = download_model_file({host.vad, vad, false}, host, stop, publish, clock)) {
      return failed;
    }
  }
  return download_model_file({host.speech, speech_model, true}, host, stop, publish, clock);
}

void run_model_download(core::AppState& state, const base::Clock& clock) {
  auto failed =
      download_speech_models(state, speech_model_path(state.data_folder()), model_host(), clock);
  if (failed) {
    set_model_download(state, failed_record(std::move(*failed)));
    return;
  }
  {
    // The block ends the database lock before set_model_download takes the record's lock, which
    // must never be taken inside it.
    auto db = state.lock_database();
    (void)core::write_setting(*db, "transcripts", "on");
  }
  core::log_activity(state, "transcripts", "Downloaded the speech model: transcripts are on",
                     std::nullopt, std::nullopt);
  // Comes last, so a page that reacts to this announcement reads the settings after the write
  // above.
  set_model_download(state, std::nullopt);
}

}  // namespace montaro::transcripts
