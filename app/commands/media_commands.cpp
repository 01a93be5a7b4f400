// The encoder and prober tools as the settings view sees them.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/media/tools.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

struct FfmpegSettingsView {
  bool installed = false;
};
constexpr auto json_record(const FfmpegSettingsView*) {
  return json::record<FfmpegSettingsView>("FfmpegSettingsView",
                                          json::field("installed", &FfmpegSettingsView::installed));
}

// The search runs again on each call, so tools added while the app is open show up the next time
// the settings ask. Finding nothing is a normal answer with installed false, not an error, and the
// folder found is not told.
base::Result<FfmpegSettingsView> ffmpeg_settings(Call&, const NoArgs&) {
  return FfmpegSettingsView{media::find_ffmpeg_dir().has_value()};
}

}  // namespace

void add_media_commands(Dispatcher& dispatcher) {
  dispatcher.add("ffmpeg_settings", typed(ffmpeg_settings, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
