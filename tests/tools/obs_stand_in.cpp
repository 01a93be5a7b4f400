// The stand-in OBS WebSocket server as a program: prints its address and serves until its
// standard input closes, so the page's runs end it by closing the pipe.

#include <iostream>
#include <string>
#include <string_view>

#include "tests/support/obs_stand_in.hpp"

int main(int argc, char** argv) {
  std::string password;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else {
      std::cerr << "usage: obs_stand_in [--password P]\n";
      return 2;
    }
  }
  montaro::test::ObsStandIn obs(password);
  std::cout << "OBS stand-in: " << obs.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
