// Saving a clip's subtitles: the page makes the whole SRT text, this asks where it goes and
// writes it there.

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/transcripts/subtitle_file.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

struct SaveSrtArgs {
  std::string name;  // the clip's name, which the dialog's file name is made from
  std::string text;  // the whole file, as the page wrote it
};
constexpr auto json_record(const SaveSrtArgs*) {
  return json::record<SaveSrtArgs>("SaveSrtArgs", json::field("name", &SaveSrtArgs::name),
                                   json::field("text", &SaveSrtArgs::text));
}

// The save dialog for one subtitle file; the system's own title and starting folder apply.
ShellDialog save_srt_dialog(std::string file_name) {
  return [dialog = core::SaveDialog{std::move(file_name), "Subtitles", "srt"}](
             core::WindowShell& shell, core::Window* owner) {
    return shell.pick_save_file(owner, dialog);
  };
}

// True once written, false when the person closed the dialog.
boost::asio::awaitable<base::Result<bool>> transcript_save_srt(Call& call,
                                                               const SaveSrtArgs& args) {
  auto chosen =
      co_await ask_shell(call.app, save_srt_dialog(transcripts::srt_file_name(args.name)));
  if (!chosen) co_return base::fail(std::move(chosen).error());
  if (!*chosen) co_return false;
  // Written under the name as chosen: a name typed without ".srt" keeps it that way.
  const std::filesystem::path file(**chosen);
  if (!file.is_absolute()) co_return base::fail("That place isn't a file on this PC.");
  auto write = [&file, &args] { return transcripts::write_subtitle_file(file, args.text); };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(call.app.runtime(), std::move(write)));
  co_return true;
}

}  // namespace

void add_subtitle_commands(Dispatcher& dispatcher) {
  dispatcher.add("transcript_save_srt", typed(transcript_save_srt, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
