#pragma once
// The one record of the speech-model download that the settings page reads, its changes
// announced with "transcripts-changed", and the steps of a download around the file fetches.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/transcripts/model_download.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::transcripts {

std::optional<ModelDownload> model_download(core::AppState& state);
// Runs `under_lock` with the record while its lock is held: a reader that also takes the
// database lock does so inside this one, never the other way round.
void with_model_download(
    core::AppState& state,
    const std::function<void(const std::optional<ModelDownload>&)>& under_lock);

// Replaces the record and then, with the lock released, announces the change.
void set_model_download(core::AppState& state, std::optional<ModelDownload> record);

// What a request to download the model found.
enum class ModelRequest {
  already_running,  // a record says "downloading" or "checking": nothing started
  present,          // the model is in place: transcripts switched on, the record emptied
  started,          // the record now says "downloading": run the download task
};

// The check and the change to "downloading" happen under one hold of the lock, so two requests
// never start two downloads. Fails only when a model in place cannot switch transcripts on.
base::Result<ModelRequest> request_model_download(core::AppState& state);

// Blocking: fetches the voice-activity model unless it is in place, then the speech model.
// Answers none, or the failure text of the first file that failed.
std::optional<std::string> download_speech_models(core::AppState& state,
                                                  const std::filesystem::path& speech_model,
                                                  const ModelHost& host, const base::Clock& clock);

// Blocking: the whole download task after `started`: fetches, then switches transcripts on and
// records the activity, or keeps the failure in a "failed" record.
void run_model_download(core::AppState& state, const base::Clock& clock);

}  // namespace montaro::transcripts
