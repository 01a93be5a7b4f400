// The stand-in OBS WebSocket server as a program: prints {"port":N} once it listens on
// 127.0.0.1, then reads one command a line from its standard input and answers each with one
// JSON line. It ends on "quit" or when its standard input closes, so it stops with its parent.

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/obs_stand_in.hpp"
#include "tests/support/obs_stand_in_commands.hpp"

namespace {

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void answer(const nlohmann::json& reply) {
  // Chapter names and paths come from outside: bytes that aren't UTF-8 are replaced, not thrown.
  std::cout << reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string password;
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::uint16_t> given;
    if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else if (arg == "--port" && i + 1 < argc && (given = port_of(argv[i + 1]))) {
      port = *given;
      ++i;
    } else {
      std::cerr << "usage: obs_stand_in [--password P] [--port N (0 for a free one)]\n";
      return 2;
    }
  }
  std::optional<montaro::test::ObsStandIn> obs;
  try {
    obs.emplace(password, port);
  } catch (const std::exception& e) {
    std::cerr << "obs_stand_in: can't listen on 127.0.0.1:" << port << ": " << e.what() << "\n";
    return 1;
  }
  answer({{"port", obs->port()}});
  std::string line;
  bool quit = false;
  while (!quit && std::getline(std::cin, line)) {
    answer(montaro::test::run_obs_command_line(*obs, line, quit));
  }
  return 0;
}
