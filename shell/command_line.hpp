#pragma once
// What montaro_app makes of its command line before anything else runs: `--help` and a word it
// doesn't know end the run at once, before a profile, a data folder or a log-in entry exists.

#include <string>
#include <vector>

namespace montaro::shell {

struct CommandLine {
  enum class Outcome {
    run,      // start the program
    help,     // print help_text() and end with 0
    refused,  // print `refused` and end with 2
  };
  Outcome outcome = Outcome::run;
  std::string refused;  // one sentence naming the word that wasn't understood
};

// `args` as main received them, the program's path first.
CommandLine read_command_line(const std::vector<std::string>& args);

// The options, for `--help`.
std::string help_text();

}  // namespace montaro::shell
