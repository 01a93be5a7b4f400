#pragma once
// What the program knows about one media file: its container, its length, its main picture
// stream and its sound streams. Stored in ready records and carried to the page, so its JSON
// form is declared once here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::media {

struct Video {
  std::string codec;    // the encoder's codec name ("h264", "hevc", ...); "" when unknown
  std::string pix_fmt;  // its pixel-format name ("yuv420p", ...); "" when unknown
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;  // 0 when unknown
  bool operator==(const Video&) const = default;
};
constexpr auto json_record(const Video*) {
  return json::record<Video>("Video", json::field("codec", &Video::codec),
                             json::field("pixFmt", &Video::pix_fmt),
                             json::field("width", &Video::width),
                             json::field("height", &Video::height),
                             json::field("fps", &Video::fps).defaulted())
      .objects_only()
      .unique_keys();
}

struct Audio {
  std::string codec;  // "aac", "mp3", "pcm_s16le", ...; "" when unknown
  std::uint32_t channels = 0;
  std::optional<std::string> title;  // the stream's title tag
  bool operator==(const Audio&) const = default;
};
constexpr auto json_record(const Audio*) {
  return json::record<Audio>("Audio", json::field("codec", &Audio::codec),
                             json::field("channels", &Audio::channels),
                             json::field("title", &Audio::title))
      .objects_only()
      .unique_keys();
}

struct Probe {
  std::string format;            // the container's names, comma-separated; "" when unknown
  std::uint64_t duration_ms = 0;  // 0 when unknown
  std::optional<Video> video;     // none for a file without a picture stream
  std::vector<Audio> audio;       // in file order
  bool operator==(const Probe&) const = default;
};
constexpr auto json_record(const Probe*) {
  return json::record<Probe>("Probe", json::field("format", &Probe::format),
                             json::field("durationMs", &Probe::duration_ms),
                             json::field("video", &Probe::video),
                             json::field("audio", &Probe::audio))
      .objects_only()
      .unique_keys();
}

// A deep copy, for users that keep a probe beyond the record they got it from.
inline Probe clone_probe(const Probe& probe) { return probe; }

// A stored probe (JSON text), by the record's rules; the reader's error otherwise.
base::Result<Probe> read_probe(std::string_view text);
// The record's JSON form: every key present, absent video and titles as null.
std::string probe_json(const Probe& probe);

}  // namespace montaro::media
