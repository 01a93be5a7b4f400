#pragma once
// Running ffmpeg and ffprobe from the extractor's tests and bench: real children, argument
// vectors only, standard input from the null device, their standard output kept.

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace montaro::media::testing {

// The program's standard output when it exits with 0, else none.
inline std::optional<std::string> run_tool(const std::string& program, std::vector<std::string> arguments) {
  auto child = platform::start_process({.program = program,
                                        .arguments = std::move(arguments),
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe,
                                        .error = platform::Stdio::null});
  if (!child) return std::nullopt;
  auto out = platform::read_to_end(child->stdout_pipe().get());
  auto status = child->wait();
  if (!out || !status || !status->success()) return std::nullopt;
  return std::move(*out);
}

inline bool run_ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-nostdin", "-loglevel", "error", "-y"});
  return run_tool("ffmpeg", std::move(arguments)).has_value();
}

// A clip of testsrc2 picture in H.264 and one sine tone per entry of `tones` in AAC.
inline bool make_clip(const std::string& path, double seconds, const std::vector<int>& tones,
                      std::vector<std::string> extra = {}, const std::string& size = "320x240",
                      const std::string& sound_codec = "aac") {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25"};
  for (int tone : tones) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000"});
  }
  args.insert(args.end(), {"-t", std::to_string(seconds)});
  for (std::size_t i = 0; i <= tones.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", sound_codec});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  return run_ffmpeg(std::move(args));
}

// The sound stream's packets as ffprobe lists them: times, sizes and a hash of each one's bytes.
inline std::optional<std::string> packet_hashes(const std::string& path, int stream) {
  return run_tool("ffprobe", {"-v", "error", "-select_streams", "a:" + std::to_string(stream), "-show_entries",
                              "packet=pts,dts,duration,size,flags,data_hash", "-show_data_hash", "sha256", "-of",
                              "csv=p=0", path});
}

}  // namespace montaro::media::testing
