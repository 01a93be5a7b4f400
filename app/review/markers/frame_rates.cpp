/*
 * Holds the fixed table of rates and looks one up by its label. The lookup returns a copy of the
 * row, or nothing for a label outside the table.
 */
#include "app/review/markers/frame_rates.hpp"

#include <array>

namespace montaro::review {
namespace {

// "29.97" runs at 30000/1001 frames a second but counts 30 to the timecode second.
constexpr std::array<FrameRate, 8> k_rates = {{
    {"23.976", 24000, 1001, 24},
    {"24", 24, 1, 24},
    {"25", 25, 1, 25},
    {"29.97", 30000, 1001, 30},
    {"30", 30, 1, 30},
    {"50", 50, 1, 50},
    {"59.94", 60000, 1001, 60},
    {"60", 60, 1, 60},
}};

}  // namespace

std::span<const FrameRate> frame_rates() { return k_rates; }

std::optional<FrameRate> find_frame_rate(std::string_view label) {
  for (const FrameRate& rate : k_rates) {
    if (rate.label == label) return rate;
  }
  return std::nullopt;
}

}  // namespace montaro::review
