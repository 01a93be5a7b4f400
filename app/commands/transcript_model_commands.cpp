// transcript_download_model: starts the one model download in the background and answers at
// once; the settings page follows it through "transcripts-changed".

#include <memory>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/model_state.hpp"
#include "base/clock.hpp"

namespace montaro::commands::detail {

namespace {

boost::asio::awaitable<base::Result<Done>> download_model(Call& call, const NoArgs&) {
  std::shared_ptr<core::AppState> state = call.app.state();
  if (!state) co_return base::fail("Montaro isn't ready yet.");
  auto asked = transcripts::request_model_download(*state);
  if (!asked) co_return base::fail(std::move(asked.error()));
  if (asked.value() == transcripts::ModelRequest::started) {
    // Quitting stops it before its next chunk rather than waiting out the whole file.
    std::weak_ptr<core::AppState> weak = state;
    call.app.runtime().on_stop([weak] {
      if (auto alive = weak.lock()) alive->services().model_download_cancel = true;
    });
    // Nobody waits for it: its outcome is the download record.
    call.app.runtime().spawn_blocking(
        [state] { transcripts::run_model_download(*state, base::system_clock()); });
  }
  co_return Done{};
}

}  // namespace

void add_transcript_model_commands(Dispatcher& dispatcher) {
  dispatcher.add("transcript_download_model", typed(download_model, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
