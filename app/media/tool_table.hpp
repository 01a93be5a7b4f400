#pragma once
// Everything about the encoder and prober programs that is this PC's own, in one place: their
// file names, where the system keeps them, the picture encoder and the decoder options this PC
// has, and the allow lists every input is opened with.

#include <string>
#include <string_view>
#include <vector>

#include "platform/media_formats.hpp"

namespace montaro::media {

// The tools' file names inside a tool folder.
inline constexpr std::string_view k_ffmpeg_name = "ffmpeg";
inline constexpr std::string_view k_ffprobe_name = "ffprobe";

// The system's bin folder, the last place the tools are looked for. A test empties the candidate
// by setting this variable to the empty text (or names another folder with it).
inline constexpr std::string_view k_system_bin_folder = "/usr/bin";
inline constexpr const char* k_system_bin_variable = "MONTARO_TEST_SYSTEM_BIN";

// The system's own reader of media files, which needs no tool folder: the system's prober at its
// fixed place, never the tool folder's nor one found on the PATH. A test names another program
// with this variable, or none with the empty text.
inline constexpr std::string_view k_system_prober = "/usr/bin/ffprobe";
inline constexpr const char* k_system_prober_variable = "MONTARO_TEST_SYSTEM_PROBER";

// The player library whose folder may also hold the tools.
inline constexpr std::string_view k_player_library = "libmpv.so.2";

// The H.264 encoder of review copies: the system's hardware encoder has no counterpart here, so
// the software one at the same rate and pixel format. The caller adds its "-preset".
inline std::vector<std::string> h264_encoder_args() {
  return {"-c:v", "libx264", "-b:v", "8M", "-pix_fmt", "nv12"};
}
// The software encoder's speed for review copies (bench/review_prepare_bench.cpp weighs it).
inline constexpr std::string_view k_review_copy_preset = "veryfast";

// Hardware decoding before an input: none here (the Direct3D decoder fails to start on this PC).
inline std::vector<std::string> hardware_decode_args() { return {}; }

// Only local files and the tools' own pipes; a clip from another PC may be a playlist pointing
// at other files or at the network.
inline constexpr std::string_view k_protocol_allow_list = "file,pipe";
// The containers a clip, a sound file or a review copy is opened as: the video containers and
// the sound files'. Playlists, concat lists and image or device inputs are none of them.
inline std::string format_allow_list() {
  return std::string(platform::k_video_containers) + ",wav,w64,aiff,mp3,flac,ogg,aac";
}

}  // namespace montaro::media
