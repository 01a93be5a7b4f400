#include "app/media/thumb_sheet.hpp"

#include <algorithm>
#include <system_error>

#include "app/media/ffmpeg_run.hpp"
#include "app/media/tool_table.hpp"
#include "base/utf8.hpp"

namespace montaro::media {

namespace fs = std::filesystem;

namespace {

// The encoder numbers its output through every "%" of the name, the folder's included: a folder
// named "50%" would send the sheets elsewhere. "%%" is its literal "%".
std::string sheet_pattern(const fs::path& output) {
  std::string pattern;
  for (char c : output.native()) {
    pattern += c;
    if (c == '%') pattern += '%';
  }
  return (fs::path(pattern) / "thumbs-%03d.jpg").string();
}

}  // namespace

std::vector<std::string> thumbnail_args(const fs::path& picture, const fs::path& output) {
  const std::string size = std::to_string(k_tile_width) + ":" + std::to_string(k_tile_height);
  // Without `eof_action=pass` the rate filter drops the last interval's frame, so the last cell
  // of every clip, and the only one of a clip shorter than an interval, was never made.
  const std::string filter = "fps=1/" + std::to_string(k_thumb_interval_seconds) +
                             ":eof_action=pass,scale=" + size +
                             ":force_original_aspect_ratio=decrease,pad=" + size +
                             ":(ow-iw)/2:(oh-ih)/2,tile=" + std::to_string(k_tiles_across) + "x" +
                             std::to_string(k_tiles_down);
  std::vector<std::string> args = hardware_decode_args();
  args.insert(args.end(), {"-skip_frame", "nokey", "-i", picture.string(), "-map", "0:v:0", "-an",
                           "-vf", filter, "-fps_mode", "passthrough", "-q:v", "5",
                           sheet_pattern(output)});
  return args;
}

base::Result<std::vector<fs::path>> list_sheets(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::fail(base::Error(ec.message(), ec));
  std::vector<fs::path> sheets;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (base::path_text(it->path().filename().native()).starts_with("thumbs-")) {
      sheets.push_back(it->path());
    }
  }
  std::sort(sheets.begin(), sheets.end());
  return sheets;
}

boost::asio::awaitable<base::Result<std::vector<fs::path>>> make_thumbnails(
    runtime::Runtime& runtime, ThumbnailRun run) {
  FfmpegRun encoder{run.tools, thumbnail_args(run.picture, run.output), run.duration_ms, false,
                    std::move(run.on_percent)};
  auto ran = co_await run_ffmpeg(runtime, std::move(encoder));
  if (!ran) co_return base::fail(std::move(ran).error());
  co_return list_sheets(run.output);
}

}  // namespace montaro::media
