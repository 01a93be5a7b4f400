/*
 * Decides from the arguments alone whether the program should run, show its help or refuse a word.
 * read_command_line goes from left to right and looks each word up in a fixed table, stopping at
 * the first help request or unknown word. It keeps no option values: the table only tells it which
 * words to accept and when to step over a value.
 */
#include "shell/command_line.hpp"

#include <array>
#include <string_view>

#include "base/echo.hpp"
#include "shell/shell.hpp"

namespace montaro::shell {
namespace {

struct Option {
  std::string_view name;
  // Such an option accepts its value after "=" or as the next word.
  bool takes_value;
};

// The program's own options, then the window toolkit's standard ones, which it reads itself.
constexpr std::array k_options = {
    Option{"--headless", false},
    Option{"--autostart", false},
    Option{k_folder_answers_option, true},
    Option{k_save_answers_option, true},
    Option{k_file_answers_option, true},
    Option{k_model_host_option, true},
    Option{k_update_host_option, true},
    Option{k_test_ca_option, true},
    Option{"--display", true},
    Option{"--class", true},
    Option{"--name", true},
    Option{"--gtk-module", true},
    Option{"--g-fatal-warnings", false},
    Option{"--gdk-debug", true},
    Option{"--gdk-no-debug", true},
    Option{"--gtk-debug", true},
    Option{"--gtk-no-debug", true},
};

// Without "=" find gives npos and the whole word is the name. "--gtk-debug=all" is looked up as
// "--gtk-debug", while "--headless=1" is found but refused. The pointer leads into the constant
// table, so it stays valid.
const Option* find_option(std::string_view word) {
  auto name = word.substr(0, word.find('='));
  for (const auto& option : k_options) {
    if (option.name != name) continue;
    // Only options with a value take one after "=".
    if (name.size() != word.size() && !option.takes_value) return nullptr;
    return &option;
  }
  return nullptr;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only words in option position get here. In "--test-folder-answers --help" the second word is
    // skipped as a value, so the program runs.
    if (word == "--help" || word == "-h") {
      line.outcome = CommandLine::Outcome::help;
      return line;
    }
    const Option* option = find_option(word);
    if (option == nullptr) {
      line.outcome = CommandLine::Outcome::refused;
      line.refused = "montaro_app doesn't know \"" + base::echo_prefix(word) +
                     "\". Run montaro_app --help to see its options.";
      return line;
    }
    // A value in the next word; a missing one is left to the option's reader to name.
    if (option->takes_value && word.find('=') == std::string::npos && i + 1 < args.size()) ++i;
  }
  // Reached when every word was accepted, with the outcome still at its default, run.
  return line;
}

// This text is written apart from k_options, so a new option has to be added in both places.
std::string help_text() {
  return "Usage: montaro_app [options]\n"
         "\n"
         "Options:\n"
         "  --headless     Serve the page on a loopback address instead of opening a window;\n"
         "                 the page's address is printed.\n"
         "  --autostart    Start in the tray with the window hidden, as a start at log-in does.\n"
         "  -h, --help     Show these options and exit.\n"
         "\n"
         "For tests, with --headless and a development profile:\n"
         "  --test-folder-answers FILE  Answer folder choosers from FILE, a line each.\n"
         "  --test-save-answers FILE    Answer save dialogs from FILE, a line each.\n"
         "  --test-file-answers FILE    Answer open-file dialogs from FILE, a line each.\n"
         "  --test-model-host FILE      Download the speech models from the host FILE names.\n"
         "  --test-update-host FILE     Trust the update host's CA (and key) FILE names.\n"
         "  --test-ca FILE              Trust the CA certificate FILE for the service and its relay.\n"
         "\n"
         "The window toolkit's own options, such as --display, are passed on to it.\n"
         "\n"
         "Environment:\n"
         "  MONTARO_PROFILE     Run a development profile with a data folder of its own.\n"
         "  MONTARO_TITLE       The window title of a development profile.\n"
         "  MONTARO_BACKGROUND  Open behind the program in front instead of taking the focus.\n"
         "  MONTARO_PAGE_PORT   The loopback port the page is served on.\n";
}

}  // namespace montaro::shell
