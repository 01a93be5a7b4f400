#include "app/resolve/resolve_process.hpp"

#include <cstdlib>
#include <string>

#include "base/utf8.hpp"
#include "platform/process_list.hpp"

namespace montaro::resolve {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> resolve_process_names() {
  const char* set = std::getenv("MONTARO_RESOLVE_PROCESS");
  if (set != nullptr && *set != '\0' && base::valid_utf8(set)) return {std::string_view(set)};
  return {std::begin(k_resolve_process_names), std::end(k_resolve_process_names)};
}

bool process_name_matches(std::string_view running, std::string_view wanted) {
  if (running.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (ascii_lower(running[i]) != ascii_lower(wanted[i])) return false;
  }
  return true;
}

bool resolve_running() {
  auto running = platform::running_process_names();
  if (!running) return false;
  const auto wanted = resolve_process_names();
  for (const std::string& name : *running) {
    for (std::string_view w : wanted) {
      if (process_name_matches(name, w)) return true;
    }
  }
  return false;
}

}  // namespace montaro::resolve
