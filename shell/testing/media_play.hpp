#pragma once
// What the play tests of both hosts share: 20-second clips made with ffmpeg's test source, the
// page script that plays one, seeks into it and reports, and the media log the host wrote.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/media_registry.hpp"
#include "shell/shell.hpp"

namespace montaro::shell::testing {

struct TestClip {
  std::string name;  // the file's name, which gives its content type
  std::string codec_args;
  // Its index is at the end, so any player asks for a range; a player may read the others whole.
  bool index_at_end = false;
};

// H.264 without its index moved to the front, so the player must ask for the file's end first,
// and VP9; noise keeps them large enough (several MiB) to be fetched piece by piece.
inline const std::vector<TestClip>& test_clips() {
  static const std::vector<TestClip> clips{
      {"h264.mp4", "-c:v libx264 -preset ultrafast -crf 28 -pix_fmt yuv420p -g 25", true},
      {"vp9.webm",
       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 3M -minrate 3M "
       "-maxrate 3M -g 25"},
  };
  return clips;
}

// The clip in `folder`; false when ffmpeg could not make it.
inline bool make_test_clip(const std::filesystem::path& folder, const TestClip& clip) {
  auto out = folder / clip.name;
  std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=size=640x360:rate=25:duration=20 -vf noise=alls=30:allf=t " +
      clip.codec_args + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::file_size(out) > (2u << 20);
}

// A function body for the page: plays URL muted, seeks to 12 s once it plays, and waits until it
// plays on past 12.5 s. Answers "duration seeked-to played-on ended-early", e.g.
// "20.0 12.0 true false", or "error N" with the media error's code.
inline std::string play_probe(const std::string& url) {
  std::string body = R"(
    const video = document.createElement('video');
    video.muted = true;
    video.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:9999;background:#000';
    document.body.appendChild(video);
    let ended = false;
    video.addEventListener('ended', () => { ended = true; });
    const when = (name, test) => new Promise((done) => {
      const check = () => { if (test()) { video.removeEventListener(name, check); done(); } };
      video.addEventListener(name, check);
      check();
    });
    const failed = new Promise((done) => { video.onerror = () => done(`error ${video.error?.code}`); });
    const run = (async () => {
      video.src = 'URL';
      await when('loadedmetadata', () => video.readyState >= 1);
      await video.play();
      await when('timeupdate', () => video.currentTime > 0.3);
      video.currentTime = 12;
      await when('seeked', () => !video.seeking && video.currentTime >= 11.5);
      const seeked = video.currentTime;
      await when('timeupdate', () => video.currentTime >= 12.5);
      video.pause();
      return `${video.duration.toFixed(1)} ${seeked.toFixed(1)} ${video.currentTime >= 12.5} ${ended}`;
    })();
    return await Promise.race([run, failed]);
  )";
  body.replace(body.find("URL"), 3, url);
  return body;
}

// The host's "media" log lines while it lives, at debug level.
class MediaLog {
 public:
  MediaLog() : sink_(std::make_shared<Sink>()), level_(spdlog::default_logger()->level()) {
    spdlog::default_logger()->sinks().push_back(sink_);
    spdlog::default_logger()->set_level(spdlog::level::debug);
  }
  ~MediaLog() {
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, sink_);
    spdlog::default_logger()->set_level(level_);
  }
  MediaLog(const MediaLog&) = delete;
  MediaLog& operator=(const MediaLog&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& message) override {
      std::string text(message.payload.data(), message.payload.size());
      if (text.rfind("[media]", 0) != 0) return;
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(text));
    }
    void flush_() override {}
    std::mutex lines_mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum level_;
};

// Writes the bytes to the build's artifacts folder and answers the file's path.
inline std::filesystem::path save_artifact(const std::filesystem::path& build,
                                           const std::string& name, const std::string& bytes) {
  auto folder = build / "artifacts";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
  return folder / name;
}

// The hosts' media answered from the process's registry; `base` keeps the address the host tells.
inline SchemeHandlers registry_schemes(std::string& base) {
  SchemeHandlers schemes;
  schemes.media = [](std::string_view id) { return media::media_path_for(id); };
  schemes.media_base = [&base](const std::string& told) { base = told; };
  return schemes;
}

// A core that knows only `app_info`.
inline CommandSink app_info_sink() {
  return [](const std::string&, const std::string& command, const std::string&, Reply reply) {
    if (command == "app_info") return reply(true, R"({"version":"0.4.8"})");
    reply(false, "\"Command " + command + " not found\"");
  };
}

}  // namespace montaro::shell::testing
