#pragma once
// What each version of the player library takes: the options a player starts with, the form of
// the command that loads a clip, and how a track's level changes while it plays. One row per
// version range, read from the library's own `mpv-version`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::review::player {

struct MpvOption {
  std::string_view name;
  std::string_view value;
};

// A version as the library writes it ("mpv 0.35.1", "mpv v0.38.0-dirty").
struct MpvVersion {
  int major = 0;
  int minor = 0;
};
std::optional<MpvVersion> parse_mpv_version(std::string_view text);

enum class LoadForm {
  without_index,  // loadfile <file> replace start=…
  with_index,     // loadfile <file> replace -1 start=…
};

enum class LiveVolume {
  whole_filter,  // `af` set again with every track's level
};

struct MpvForms {
  MpvVersion from;                    // the first version of the row
  std::span<const MpvOption> colour;  // the stage's colour, named differently over time
  LoadForm load = LoadForm::without_index;
  LiveVolume volume = LiveVolume::whole_filter;
};

// The row for this version; a version that can't be read takes the oldest row.
const MpvForms& mpv_forms(std::optional<MpvVersion> version);

// The options of a player: the surface's window id when there is one, else no picture and no
// sound device; then the player's behaviour, the row's colour and the guards against hostile
// clips, every one of which must be accepted. `x11_only` skips the GPU output once an earlier
// player of the process found it unusable: probing it again hung the picture output.
std::vector<std::pair<std::string, std::string>> player_options(
    const MpvForms& forms, std::optional<std::uint64_t> surface, bool x11_only = false);

// The words that load `file` paused at `start_seconds` (three decimals).
std::vector<std::string> load_words(const MpvForms& forms, const std::string& file,
                                    double start_seconds);

}  // namespace montaro::review::player
