#pragma once
// The marker file Resolve imports onto a timeline: an EDL whose every event is a one-frame marker
// from 01:00:00:00 on, with its colour, name and comment on the line after it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/review/markers/marker_rows.hpp"
#include "base/error.hpp"

namespace montaro::review {

// The whole file, lines joined by CR LF; title, names and comments pass through `edl_text` and a
// colour outside the sixteen becomes "Blue". Fails when a marker's timeline frame doesn't fit 64
// bits; timebase above 0.
base::Result<std::string> marker_file_text(std::string_view title, std::span<const MarkerRow> rows,
                                           std::uint64_t timebase);

}  // namespace montaro::review
