#pragma once
// A moment in a clip as people read it in activity entries: "1:23.4", "1:02:05".

#include <cstdint>
#include <string>

namespace montaro::review {

// Minutes and two-digit seconds below an hour, else hours, two-digit minutes and seconds; a tenth
// digit when at least 100 ms stand past the whole second.
std::string format_offset(std::uint64_t offset_ms);

}  // namespace montaro::review
