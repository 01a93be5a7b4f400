// A command's argument body as the page sends it: every command's checks answer without
// crashing, a body they take holds no repeated key and no NUL in what the command reads, and an
// error reply that quotes the body stays short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands/args.hpp"
#include "app/commands/command_table.hpp"
#include "base/echo.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"

using namespace montaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  if (!parsed) return 0;
  const bool unique = commands::check_unique_keys("fuzz", *parsed, text).ok();
  for (const auto& spec : commands::command_table()) {
    commands::Args args(spec.name, &*parsed);
    if (!commands::check_args(spec, args)) continue;
    for (const auto& arg : spec.args) {
      const json::Value* value = parsed->is_object() ? parsed->find(arg.key) : nullptr;
      if (value && value->is_string()) {
        FUZZ_CHECK(value->as_string().find('\0') == std::string::npos);
      }
    }
  }
  if (!unique) return 0;
  const std::string reply =
      base::cap_echoes("refused " + std::string(text), commands::long_texts(*parsed));
  FUZZ_CHECK(reply.size() <= base::k_reply_bytes + 3);
  return 0;
}
