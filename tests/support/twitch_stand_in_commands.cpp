#include "tests/support/twitch_stand_in_commands.hpp"

#include <charconv>

namespace montaro::test {

namespace {

using json = nlohmann::json;

// The refusal in read_pending() spells this number out, so the two must change together.
constexpr int k_most_pending = 1000;

// The first word and what follows its space.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  const auto space = text.find(' ');
  // Just one space is taken, so "42  Cleo" leaves " Cleo", whose own first word is empty.
  // read_user() relies on this to notice a missing login.
  if (space == std::string_view::npos) return {text, ""};
  return {text.substr(0, space), text.substr(space + 1)};
}

std::variant<TwitchCommand, std::string> read_user(std::string_view rest) {
  auto [id, after_id] = first_word(rest);
  // The display name is all that remains, spaces included: "42 cleo Cleo Cooks" ends in "Cleo
  // Cooks".
  auto [login, display_name] = first_word(after_id);
  if (id.empty() || login.empty() || display_name.empty()) {
    return std::string("user needs an id, a login and a display name.");
  }
  TwitchCommand command;
  command.verb = TwitchVerb::user;
  command.id = id;
  command.login = login;
  command.display_name = display_name;
  return command;
}

// Absent and not a string look the same to the caller: both give nullopt.
std::optional<std::string> text_member(const json& clip, const char* name) {
  auto it = clip.find(name);
  if (it == clip.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::variant<ClipSpec, std::string> read_clip(const json& clip) {
  if (!clip.is_object()) return std::string("each clip is an object.");
  ClipSpec spec;
  auto id = text_member(clip, "id");
  auto created_at = text_member(clip, "created_at");
  if (!id || id->empty() || !created_at)
    return std::string("each clip needs an id and a created_at.");
  spec.id = std::move(*id);
  spec.created_at = std::move(*created_at);
  // Null counts as not given here, while a null title or duration is refused. 1.5 is refused as
  // well, since is_number_integer() looks at how the number was parsed.
  if (auto it = clip.find("vod_offset"); it != clip.end() && !it->is_null()) {
    if (!it->is_number_integer())
      return std::string("a clip's vod_offset is a whole number or null.");
    spec.vod_offset = it->get<std::int64_t>();
  }
  if (auto it = clip.find("title"); it != clip.end()) {
    if (!it->is_string()) return std::string("a clip's title is a text.");
    spec.title = it->get<std::string>();
  }
  if (auto it = clip.find("duration"); it != clip.end()) {
    if (!it->is_number()) return std::string("a clip's duration is a number.");
    spec.duration = it->get<double>();
  }
  return spec;
}

std::variant<TwitchCommand, std::string> read_clips(std::string_view rest) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an array and so
  // fails the next check.
  const json clips = json::parse(rest, nullptr, false);
  if (!clips.is_array()) return std::string("clips needs a JSON array of clips.");
  TwitchCommand command;
  command.verb = TwitchVerb::clips;
  for (const json& clip : clips) {
    auto spec = read_clip(clip);
    // The first bad clip refuses the whole line; the clips read before it are dropped.
    if (auto* error = std::get_if<std::string>(&spec)) return std::move(*error);
    command.clips.push_back(std::move(std::get<ClipSpec>(spec)));
  }
  return command;
}

std::variant<TwitchCommand, std::string> read_pending(std::string_view rest) {
  int count = -1;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  // from_chars stops at the first character it can't use, so "2x" would pass as 2 without the
  // `end` check. Empty text fails through `ec`.
  if (ec != std::errc() || end != rest.data() + rest.size() || count < 0 ||
      count > k_most_pending) {
    return std::string("pending needs a count from 0 to 1000.");
  }
  TwitchCommand command;
  command.verb = TwitchVerb::pending;
  command.count = count;
  return command;
}

}  // namespace

std::variant<TwitchCommand, std::string> read_twitch_command(std::string_view line) {
  // Lines ending in "\r\n" and split at "\n" still carry the "\r", which would otherwise spoil
  // "quit" or a count.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto [name, rest] = first_word(line);
  if (name == "user") return read_user(rest);
  if (name == "clips") return read_clips(rest);
  if (name == "pending") return read_pending(rest);
  if (name == "quit") {
    if (!rest.empty()) return std::string("quit takes nothing after it.");
    // A default TwitchCommand already has the verb `quit`.
    return TwitchCommand{};
  }
  return "There is no command \"" + std::string(name) + "\".";
}

}  // namespace montaro::test
