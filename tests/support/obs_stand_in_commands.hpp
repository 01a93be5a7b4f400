#pragma once
// The stand-in OBS program's command interface: one command a line on its standard input, one
// JSON line answered for each, so the page's runs and the running-program tests can script it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tests/support/obs_stand_in.hpp"

namespace montaro::test {

enum class ObsVerb {
  start_recording,
  split_recording,
  stop_recording,
  start_streaming,
  stop_streaming,
  set_duration,
  set_version,
  set_answering,
  release_held,
  set_greeting,
  close_all,
  chapters,
  requests,
  wait_identified,  // answers once that many connections were identified in all
  wait_requests,    // answers once that many requests came in all
  quit,
};

struct ObsCommand {
  ObsVerb verb = ObsVerb::quit;
  std::string text;         // a path or a version, as given
  std::int64_t number = 0;  // milliseconds, a close code or a count
  ObsAnswering answering = ObsAnswering::at_once;
  ObsGreeting greeting = ObsGreeting::hello;
};

// The line read into its command, or the sentence saying what is wrong with it. Pure, for the
// fuzz target.
std::variant<ObsCommand, std::string> read_obs_command(std::string_view line);

// Carries the command out on the stand-in and gives its answer: {"ok":true}, the list asked for,
// or {"error":...} for a line it can't read. The waits answer what they waited for, or an error
// when the stand-in's guard against a hung run ran out first.
nlohmann::json run_obs_command(ObsStandIn& obs, const ObsCommand& command);
nlohmann::json run_obs_command_line(ObsStandIn& obs, std::string_view line, bool& quit);

}  // namespace montaro::test
