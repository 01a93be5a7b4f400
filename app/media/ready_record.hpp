#pragma once
// The ready record: what was made to review one clip, kept as "ready.json" in the clip's cache
// folder and carried to the page. Paths are this PC's native paths; the record is written only
// when they are valid UTF-8.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/probe.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::media {

// How the picture is shown.
enum class Picture {
  direct,  // the clip itself plays
  remux,   // its picture was copied unchanged into a review copy
  copy,    // its picture was re-encoded into a review copy
  none,    // the clip has no picture
};
constexpr auto json_enum(const Picture*) {
  return json::enumeration<Picture>(json::variant("direct", Picture::direct),
                                    json::variant("remux", Picture::remux),
                                    json::variant("copy", Picture::copy),
                                    json::variant("none", Picture::none));
}

struct Ready {
  std::optional<Probe> probe;
  std::optional<Picture> picture;
  std::optional<std::string> video;  // the file carrying the picture for review
  std::vector<std::string> tracks;   // the sound-track files, when written apart
  std::vector<std::vector<std::uint8_t>> levels;  // per sound track, its loudness bytes
  std::vector<std::string> thumbs;   // the thumbnail sheets
  std::vector<std::string> peaks;    // per sound track, its waveform byte file
  bool operator==(const Ready&) const = default;
};
constexpr auto json_record(const Ready*) {
  return json::record<Ready>("Ready", json::field("probe", &Ready::probe),
                             json::field("picture", &Ready::picture),
                             json::field("video", &Ready::video),
                             json::field("tracks", &Ready::tracks).defaulted(),
                             json::field("levels", &Ready::levels).defaulted(),
                             json::field("thumbs", &Ready::thumbs).defaulted(),
                             json::field("peaks", &Ready::peaks).defaulted())
      .objects_only()
      .unique_keys();
}

inline constexpr std::string_view k_ready_file = "ready.json";
inline constexpr std::string_view k_invalid_path_text = "path contains invalid UTF-8 characters";

// True when every path of the record is valid UTF-8, so that it can be written.
bool ready_paths_valid(const Ready& record);

// Appends the record's compact JSON; fails with "path contains invalid UTF-8 characters" (and
// appends nothing) when a path is not valid UTF-8.
base::Status write_ready(const Ready& record, std::string& output);

// One JSON object and nothing after it but white space; a key given twice, a wrong type or bad
// syntax refuses the whole record. Unknown keys are skipped, missing ones empty.
base::Result<Ready> read_ready(std::string_view text);

// Whether a record read from the clip's folder may be used as it is: every path it names is an
// existing file directly in `folder` (the video may also be `clip` itself when it plays
// "direct"), "peaks" and "levels" pair up, and a review copy asked for (`copy`) is not answered
// with the clip itself. Files in the folder count only when they are no link.
bool ready_acceptable(const Ready& record, const std::filesystem::path& folder,
                      const std::filesystem::path& clip, bool copy);

// The folder's "ready.json", read whole and acceptable by the rules above; none otherwise, for
// any reason: the clip is then prepared again.
std::optional<Ready> read_cached_ready(const std::filesystem::path& folder,
                                       const std::filesystem::path& clip, bool copy);

}  // namespace montaro::media
