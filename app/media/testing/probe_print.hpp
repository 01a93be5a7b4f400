#pragma once
// Test failures show probes as their record is written.

#include <ostream>

#include "app/media/probe.hpp"

namespace montaro::media {

inline void PrintTo(const Probe& probe, std::ostream* out) { *out << probe_json(probe); }
inline void PrintTo(const Audio& audio, std::ostream* out) {
  *out << json::to_json(audio);
}
inline void PrintTo(const Video& video, std::ostream* out) {
  *out << json::to_json(video);
}

}  // namespace montaro::media
