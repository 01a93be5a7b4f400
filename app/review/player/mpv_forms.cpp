// The table of option and command forms per version of the player library.

#include "app/review/player/mpv_forms.hpp"

#include <array>
#include <charconv>

#include "app/review/player/mix_tracks.hpp"

namespace montaro::review::player {
namespace {

// Every version: the player's own behaviour, before the colour options of the row.
constexpr std::array k_common_options{
    MpvOption{"hwdec", "auto-safe"},
    MpvOption{"keep-open", "yes"},
    MpvOption{"idle", "yes"},
    MpvOption{"pause", "yes"},
    MpvOption{"hr-seek", "yes"},
    MpvOption{"input-default-bindings", "no"},
    MpvOption{"input-vo-keyboard", "no"},
    MpvOption{"input-cursor", "no"},
    MpvOption{"osd-level", "0"},
    MpvOption{"cursor-autohide", "no"},
};

// Every version, last. A clip shared by someone else is outside input: only local files, only
// media containers, so no playlist or EDL text can name other files or addresses; no scripts and
// no configuration of this PC.
constexpr std::array k_closing_options{
    MpvOption{"terminal", "no"},
    MpvOption{"demuxer", "lavf"},
    MpvOption{"demuxer-lavf-o",
              "protocol_whitelist=[file],format_whitelist=[mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,"
              "avi,mxf,mpegts,mpeg,flv,asf,wav,w64,aiff,flac,mp3,ogg,aac,ac3,eac3,dts,caf]"},
    MpvOption{"ytdl", "no"},
    MpvOption{"load-scripts", "no"},
    MpvOption{"config", "no"},
};

// 0.35 to 0.37: `background` is the colour itself.
constexpr std::array k_colour_035{MpvOption{"background", "#000000"}};
// 0.38 on: `background` became a choice and the colour moved to `background-color`.
constexpr std::array k_colour_038{MpvOption{"background", "color"},
                                  MpvOption{"background-color", "#000000"}};

// Newest first.
const std::array<MpvForms, 2> k_forms{{
    {{0, 38}, k_colour_038, LoadForm::with_index, LiveVolume::whole_filter},
    {{0, 35}, k_colour_035, LoadForm::without_index, LiveVolume::whole_filter},
}};

bool at_least(MpvVersion v, MpvVersion from) {
  return v.major != from.major ? v.major > from.major : v.minor >= from.minor;
}

std::optional<int> leading_number(std::string_view& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<MpvVersion> parse_mpv_version(std::string_view text) {
  if (!text.starts_with("mpv ")) return std::nullopt;
  text.remove_prefix(4);
  if (text.starts_with("v")) text.remove_prefix(1);
  const auto major = leading_number(text);
  if (!major || !text.starts_with(".")) return std::nullopt;
  text.remove_prefix(1);
  const auto minor = leading_number(text);
  if (!minor) return std::nullopt;
  return MpvVersion{*major, *minor};
}

const MpvForms& mpv_forms(std::optional<MpvVersion> version) {
  if (version)
    for (const MpvForms& row : k_forms)
      if (at_least(*version, row.from)) return row;
  return k_forms.back();
}

std::vector<std::pair<std::string, std::string>> player_options(
    const MpvForms& forms, std::optional<std::uint64_t> surface, bool x11_only) {
  std::vector<std::pair<std::string, std::string>> out;
  if (surface) {
    out.emplace_back("wid", std::to_string(*surface));
    // The list falls back to x11 where gpu-next can't run (a software renderer).
    out.emplace_back("vo", x11_only ? "x11" : "gpu-next,x11");
  } else {
    out.emplace_back("vo", "null");
    out.emplace_back("ao", "null");
  }
  const auto add = [&out](std::span<const MpvOption> options) {
    for (const MpvOption& option : options)
      out.emplace_back(std::string(option.name), std::string(option.value));
  };
  add(k_common_options);
  add(forms.colour);
  add(k_closing_options);
  return out;
}

std::vector<std::string> load_words(const MpvForms& forms, const std::string& file,
                                    double start_seconds) {
  std::vector<std::string> words{"loadfile", file, "replace"};
  if (forms.load == LoadForm::with_index) words.emplace_back("-1");
  words.push_back("start=" + three_decimals(start_seconds));
  return words;
}

}  // namespace montaro::review::player
