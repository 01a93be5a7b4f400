#pragma once
// The stand-in Twitch program's command interface: one command a line on its standard input, one
// JSON line answered for each, so the page's runs can script the user and the clips it serves.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tests/support/twitch_stand_in.hpp"

namespace montaro::test {

enum class TwitchVerb { user, clips, pending, quit };

// One clip as twitch_clip() takes it; the rest of Helix's description is filled in from these.
struct ClipSpec {
  std::string id;
  std::string created_at;
  std::optional<std::int64_t> vod_offset;
  std::string title = "A clip";
  double duration = 30.0;
};

struct TwitchCommand {
  TwitchVerb verb = TwitchVerb::quit;
  std::string id, login, display_name;  // user
  std::vector<ClipSpec> clips;          // clips: one page, the last
  int count = 0;                        // pending
};

// The line read into its command, or the sentence saying what is wrong with it. Pure, for the
// fuzz target. "clips" takes a one-line JSON array of objects with "id" and "created_at" and, if
// wanted, "vod_offset", "title" and "duration".
std::variant<TwitchCommand, std::string> read_twitch_command(std::string_view line);

// Carries the command out on the stand-in: {"ok":true}, or {"error":...} for a line it can't
// read; `quit` is set by "quit".
nlohmann::json run_twitch_command_line(TwitchStandIn& twitch, std::string_view line, bool& quit);

}  // namespace montaro::test
