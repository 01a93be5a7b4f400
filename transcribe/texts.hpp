#pragma once
// The worker's user texts that, in their original wording, name a Windows component. Here they
// say what is true on this PC; everything else of their form stays.

#include <string_view>

namespace montaro::transcribe::texts {

// "Windows can't read {}"
inline constexpr std::string_view cant_read = "This PC can't read {}";
// "Windows can't decode this clip's sound (a codec may be missing)"
inline constexpr std::string_view codec_missing =
    "This PC can't decode this clip's sound (a codec may be missing)";
// "Windows stopped decoding the sound partway"
inline constexpr std::string_view stopped_partway = "This PC stopped decoding the sound partway";

}  // namespace montaro::transcribe::texts
