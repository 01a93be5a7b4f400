// Carrying out a command of the stand-in program's interface on the stand-in itself.

#include "tests/support/obs_stand_in_commands.hpp"

namespace montaro::test {

using json = nlohmann::json;

namespace {

// Gives one entry for each request, null where there is no `requestType`, so the length of the
// list still equals the number of requests.
json request_types(const std::vector<json>& requests) {
  json types = json::array();
  for (const json& request : requests) {
    types.push_back(request.is_object() && request.contains("requestType") ? request["requestType"]
                                                                           : json());
  }
  return types;
}

}  // namespace

json run_obs_command(ObsStandIn& obs, const ObsCommand& command) {
  switch (command.verb) {
    case ObsVerb::start_recording:
      obs.start_recording(command.text);
      break;
    case ObsVerb::split_recording:
      obs.split_recording(command.text);
      break;
    case ObsVerb::stop_recording:
      obs.stop_recording(command.text);
      break;
    case ObsVerb::start_streaming:
      obs.start_streaming();
      break;
    case ObsVerb::stop_streaming:
      obs.stop_streaming();
      break;
    case ObsVerb::set_duration:
      obs.set_output_duration_ms(command.number);
      break;
    case ObsVerb::set_version:
      obs.set_obs_version(command.text);
      break;
    case ObsVerb::set_answering:
      obs.set_answering(command.answering);
      break;
    case ObsVerb::release_held:
      obs.release_held();
      break;
    case ObsVerb::set_greeting:
      obs.set_greeting(command.greeting);
      break;
    case ObsVerb::close_all:
      // The cast loses nothing for a command from read_obs_command, whose codes end at 4999. A
      // command built by hand must keep to that range itself.
      obs.close_all(static_cast<std::uint16_t>(command.number));
      break;
    case ObsVerb::chapters:
      return json{{"chapters", obs.chapters()}};
    case ObsVerb::requests:
      return json{{"requests", request_types(obs.requests())}};
    case ObsVerb::wait_identified: {
      // Fits an int because the reader refuses counts above 1,000,000.
      const int count = static_cast<int>(command.number);
      if (!obs.wait_identified(count)) return json{{"error", "Fewer connections were identified."}};
      return json{{"ok", true}};
    }
    case ObsVerb::wait_requests:
      if (!obs.wait_requests(static_cast<std::size_t>(command.number)))
        return json{{"error", "Fewer requests came."}};
      // The list is taken after the wait, so it may hold more requests than were waited for.
      return json{{"requests", request_types(obs.requests())}};
    case ObsVerb::quit:
      break;
  }
  return json{{"ok", true}};
}

json run_obs_command_line(ObsStandIn& obs, std::string_view line, bool& quit) {
  auto read = read_obs_command(line);
  // A line that can't be read returns before `quit` is touched, so the flag keeps the caller's
  // value and a mistyped command doesn't end the session.
  if (auto* error = std::get_if<std::string>(&read)) return json{{"error", *error}};
  const ObsCommand& command = std::get<ObsCommand>(read);
  // Set before the command runs, and set to false for every other command that was read.
  quit = command.verb == ObsVerb::quit;
  return run_obs_command(obs, command);
}

}  // namespace montaro::test
