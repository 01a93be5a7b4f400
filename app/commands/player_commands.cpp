// The embedded player's commands: whether this copy can show a player, and the player itself.

#include <array>
#include <optional>
#include <vector>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/review/player/mpv_api.hpp"
#include "app/review/player/player.hpp"

namespace montaro::commands::detail {
namespace {

using Rect = std::array<std::int32_t, 4>;

core::PageRect page_rect(const Rect& rect) { return {rect[0], rect[1], rect[2], rect[3]}; }

struct PlayerOpenArgs {
  std::string file;
  Rect rect{};
  std::vector<double> volumes;
  double start_ms = 0;
};
constexpr auto json_record(const PlayerOpenArgs*) {
  return json::record<PlayerOpenArgs>("PlayerOpenArgs", json::field("file", &PlayerOpenArgs::file),
                                      json::field("rect", &PlayerOpenArgs::rect),
                                      json::field("volumes", &PlayerOpenArgs::volumes),
                                      json::field("startMs", &PlayerOpenArgs::start_ms));
}

struct PlayerRectArgs {
  Rect rect{};
};
constexpr auto json_record(const PlayerRectArgs*) {
  return json::record<PlayerRectArgs>("PlayerRectArgs", json::field("rect", &PlayerRectArgs::rect));
}

struct PlayerDoArgs {
  std::string what;
  std::optional<double> value;
  std::optional<std::uint32_t> track;
  std::optional<std::vector<double>> volumes;
};
constexpr auto json_record(const PlayerDoArgs*) {
  return json::record<PlayerDoArgs>("PlayerDoArgs", json::field("what", &PlayerDoArgs::what),
                                    json::field("value", &PlayerDoArgs::value),
                                    json::field("track", &PlayerDoArgs::track),
                                    json::field("volumes", &PlayerDoArgs::volumes));
}

struct PlayerGetArgs {
  std::string name;
};
constexpr auto json_record(const PlayerGetArgs*) {
  return json::record<PlayerGetArgs>("PlayerGetArgs", json::field("name", &PlayerGetArgs::name));
}

// Never an error: a copy without the library, or a desktop that can't hold a player window,
// still runs, only without a player.
base::Result<bool> player_available(Call& call, const NoArgs&) {
  return static_cast<bool>(review::player::load_mpv(&call.app)) &&
         static_cast<bool>(call.app.shell().can_host_player());
}

base::Result<Done> player_open(Call& call, const PlayerOpenArgs& args) {
  MONTARO_TRY_VOID(review::player::open_player(call.app, *call.state, args.file,
                                               page_rect(args.rect), args.volumes, args.start_ms));
  return Done{};
}

base::Result<Done> player_rect(Call& call, const PlayerRectArgs& args) {
  MONTARO_TRY_VOID(review::player::place_player(call.app, page_rect(args.rect)));
  return Done{};
}

base::Result<Done> player_do(Call&, const PlayerDoArgs& args) {
  MONTARO_TRY_VOID(
      review::player::player_do({args.what, args.value.value_or(0), args.track, args.volumes}));
  return Done{};
}

base::Result<std::optional<std::string>> player_get(Call&, const PlayerGetArgs& args) {
  return review::player::player_get(args.name);
}

base::Result<Done> player_close(Call& call, const NoArgs&) {
  review::player::close_player(call.app);
  return Done{};
}

}  // namespace

void add_player_commands(Dispatcher& dispatcher) {
  dispatcher.add("player_available",
                 typed(player_available, ErrorReply::error_text, /*needs_state=*/false));
  dispatcher.add("player_open", typed(player_open, ErrorReply::error_text));
  dispatcher.add("player_rect", typed(player_rect, ErrorReply::error_text, false));
  dispatcher.add("player_do", typed(player_do, ErrorReply::error_text, false));
  dispatcher.add("player_get", typed(player_get, ErrorReply::error_text, false));
  dispatcher.add("player_close", typed(player_close, ErrorReply::error_text, false));
}

}  // namespace montaro::commands::detail
