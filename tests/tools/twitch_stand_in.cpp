// The stand-in Twitch (id service and API, plain HTTP on 127.0.0.1) as a program: prints
// {"url":...,"clientId":...} once it listens, then reads one command a line from its standard
// input and answers each with one JSON line. It ends on "quit" or when its standard input closes,
// so it stops with its parent.

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "tests/support/twitch_stand_in.hpp"
#include "tests/support/twitch_stand_in_commands.hpp"

namespace {

void answer(const nlohmann::json& reply) {
  // Titles come from the test's lines: bytes that aren't UTF-8 are replaced, not thrown.
  std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  if (argc != 1) {
    std::cerr << "usage: twitch_stand_in (commands on standard input)\n";
    return 2;
  }
  std::optional<montaro::test::TwitchStandIn> twitch;
  try {
    twitch.emplace(montaro::test::Transport::plain);
  } catch (const std::exception& e) {
    std::cerr << "twitch_stand_in: can't listen on 127.0.0.1: " << e.what() << "\n";
    return 1;
  }
  answer({{"url", twitch->url()}, {"clientId", twitch->client_id()}});
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    answer(montaro::test::run_twitch_command_line(*twitch, line, quit));
  }
  return 0;
}
