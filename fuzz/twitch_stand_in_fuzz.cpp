// A line of the stand-in Twitch program's command interface, as any bytes: read into a command or
// a sentence, never a throw; a clips command keeps every clip with its id and time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "tests/support/twitch_stand_in_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = montaro::test::read_twitch_command(text);
  if (auto* error = std::get_if<std::string>(&command)) {
    FUZZ_CHECK(!error->empty());
    return 0;
  }
  const auto& read = std::get<montaro::test::TwitchCommand>(command);
  if (read.verb == montaro::test::TwitchVerb::user) {
    FUZZ_CHECK(!read.id.empty() && !read.login.empty() && !read.display_name.empty());
  }
  if (read.verb == montaro::test::TwitchVerb::pending)
    FUZZ_CHECK(read.count >= 0 && read.count <= 1000);
  for (const auto& clip : read.clips) FUZZ_CHECK(!clip.id.empty());
  return 0;
}
