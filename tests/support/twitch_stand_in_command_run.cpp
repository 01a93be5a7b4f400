// Carrying out a command of the stand-in Twitch program's interface on the stand-in itself.

#include "tests/support/twitch_stand_in_commands.hpp"

namespace montaro::test {

using json = nlohmann::json;

json run_twitch_command_line(TwitchStandIn& twitch, std::string_view line, bool& quit) {
  auto read = read_twitch_command(line);
  if (auto* error = std::get_if<std::string>(&read)) return json{{"error", *error}};
  TwitchCommand& command = std::get<TwitchCommand>(read);
  switch (command.verb) {
    case TwitchVerb::user:
      twitch.set_user(std::move(command.id), std::move(command.login),
                      std::move(command.display_name));
      break;
    case TwitchVerb::clips: {
      json page = json::array();
      for (ClipSpec& clip : command.clips) {
        page.push_back(twitch_clip(std::move(clip.id), std::move(clip.created_at), clip.vod_offset,
                                   std::move(clip.title), clip.duration));
      }
      // With no cursor the reply for this page names no next page, so a client following cursors
      // stops here.
      twitch.add_clip_page(std::move(page), std::nullopt);
      break;
    }
    case TwitchVerb::pending:
      twitch.set_pending(command.count);
      break;
    case TwitchVerb::quit:
      quit = true;
      break;
  }
  return json{{"ok", true}};
}

}  // namespace montaro::test
