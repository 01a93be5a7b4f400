// The texts of the sound track mix and the order in which the player is given them.

#include "app/review/player/mix_tracks.hpp"

#include <cmath>
#include <cstdio>

#include "base/try.hpp"

namespace montaro::review::player {
namespace {

std::string decimal(std::size_t n) { return std::to_string(n); }

std::string labels(char letter, std::size_t count) {
  std::string out;
  for (std::size_t k = 1; k <= count; ++k) out += "[" + std::string(1, letter) + decimal(k) + "]";
  return out;
}

}  // namespace

std::string three_decimals(double value) {
  // No text that isn't a plain number reaches the library: nothing that isn't finite, nothing
  // longer than a few digits.
  if (!std::isfinite(value)) value = 0;
  value = std::fmin(std::fmax(value, -1e9), 1e9);
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out(text);
  return out == "-0.000" ? "0.000" : out;
}

MixGraphs mix_graphs(const std::vector<double>& volumes) {
  const std::size_t n = volumes.size();
  if (n == 0) return {};
  if (n == 1)
    return {"@mix:lavfi=[volume@t1=" + three_decimals(volumes[0]) + "]", "[aid1]anull[ao]"};
  MixGraphs out;
  for (std::size_t k = 1; k <= n; ++k) {
    out.sound += "[aid" + decimal(k) + "]aresample=48000,aformat=channel_layouts=stereo[a" +
                 decimal(k) + "];";
  }
  out.sound += labels('a', n) + "amerge=inputs=" + decimal(n) + "[ao]";
  out.filter = "@mix:lavfi=[asplit=" + decimal(n) + labels('s', n) + ";";
  for (std::size_t k = 1; k <= n; ++k) {
    out.filter += "[s" + decimal(k) + "]pan=stereo|c0=c" + decimal(2 * k - 2) + "|c1=c" +
                  decimal(2 * k - 1) + ",volume@t" + decimal(k) + "=" +
                  three_decimals(volumes[k - 1]) + "[o" + decimal(k) + "];";
  }
  out.filter += labels('o', n) + "amix=inputs=" + decimal(n) + ":normalize=0]";
  return out;
}

base::Status mix_tracks(const MpvApi& api, mpv_handle* handle, const std::vector<double>& volumes,
                        ClipPicture picture) {
  if (volumes.empty()) return {};
  const MixGraphs graphs = mix_graphs(volumes);
  MONTARO_TRY_VOID(set_mpv_property(api, handle, "af", graphs.filter));
  // Before a clip is loaded the library takes the picture part whatever the clip holds, then
  // refuses a clip without a picture when it loads; so a clip known to have none never gets it.
  if (picture == ClipPicture::absent)
    return set_mpv_property(api, handle, "lavfi-complex", graphs.sound);
  if (set_mpv_property(api, handle, "lavfi-complex", graphs.sound + std::string(k_picture_graph)))
    return {};
  // A clip without a picture refuses the picture part; the first refusal is dropped.
  return set_mpv_property(api, handle, "lavfi-complex", graphs.sound);
}

}  // namespace montaro::review::player
