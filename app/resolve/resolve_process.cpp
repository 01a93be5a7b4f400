/*
 * Decides whether Resolve runs by comparing the names of the running processes with the wanted
 * ones, which one environment variable can replace. The environment and the process list are read
 * again on each call.
 */
#include "app/resolve/resolve_process.hpp"

#include <cstdlib>
#include <string>

#include "app/resolve/resolve_env.hpp"
#include "platform/process_list.hpp"

namespace montaro::resolve {

namespace {

constexpr const char* k_process_variable = "MONTARO_RESOLVE_PROCESS";

// Leaves bytes outside A to Z alone whatever the locale, so the parts of a multi-byte character
// aren't changed.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> resolve_process_names() {
  // A view of the environment's own text, which outlives the answer.
  if (env_text(k_process_variable)) return {std::string_view(std::getenv(k_process_variable))};
  return {std::begin(k_resolve_process_names), std::end(k_resolve_process_names)};
}

bool process_name_matches(std::string_view running, std::string_view wanted) {
  // Equal sizes also keep the index below within `wanted`.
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
