// The three one-liners answered inside the dispatcher, on the window thread.

#include <filesystem>
#include <system_error>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/transcripts/model_state.hpp"

namespace montaro::commands::detail {

namespace {

namespace fs = std::filesystem;

base::Result<Done> recovery_saved(Call& call, const NoArgs&) {
  auto lock = call.state->lock_database();
  if (auto st = core::delete_setting(*lock, "e2e_recovery"); !st) {
    // The database's own text, without the causes below it.
    return base::fail(base::Error(st.error().message()));
  }
  return Done{};
}

// Answered without waiting for the state: before there is one no download runs, and a download
// clears the flag as it starts anyway.
base::Result<Done> cancel_download(Call& call, const NoArgs&) {
  if (auto state = call.app.state()) state->services().model_download_cancel.exchange(true);
  return Done{};
}

}  // namespace

void add_dispatcher_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("e2e_recovery_saved", typed(recovery_saved, ErrorReply::error_text));
  dispatcher.add("transcript_cancel_download",
                 typed(cancel_download, ErrorReply::error_text, false));
  dispatcher.add("transcript_remove_model",
                 typed([services](Call& call, const NoArgs&) -> base::Result<Done> {
                    auto& state = *call.state;
                    {
                      auto lock = state.lock_database();
                      (void)core::write_setting(*lock, "transcripts", "off");
                    }
                    fs::path models = state.data_folder() / "models";
                    std::error_code ec;
                    fs::path model = models / "ggml-large-v3-turbo-q5_0.bin";
                    if (fs::exists(model, ec) && !fs::remove(model, ec) && ec) {
                      return base::fail("Montaro couldn't delete the model (" + ec.message() +
                                        "). Is a transcript still being made?");
                    }
                    fs::remove(models / "ggml-silero-v5.1.2.bin", ec);
                    // No download is left to report; the page reloads the transcript settings.
                    transcripts::set_model_download(state, std::nullopt);
                    log_activity(*services, state, "transcripts",
                                 "Removed the speech model: transcripts are off", std::nullopt,
                                 std::nullopt);
                    return Done{};
                  },
                       ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
