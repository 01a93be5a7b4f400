/*
 * Reads environment variables for the other Resolve code, answering unset, empty and, for
 * env_text, wrongly encoded values alike with nullopt, so callers test one case.
 */
#include "app/resolve/resolve_env.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace montaro::resolve {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  if (!value || !base::valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace montaro::resolve
