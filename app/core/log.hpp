#pragma once
// The program's log, one narrow entry point so the sink can be chosen at start-up. Never pass
// secrets (tokens, keys, codes) in a message.

#include <string_view>

namespace montaro::core {

enum class LogLevel {
  debug,  // detail for developers
  info,   // something worth knowing happened
  warn,   // something went wrong and was worked around
  error,  // something failed
};

// `target` names the part of the program that speaks, e.g. "db" or "secrets".
void log(LogLevel level, std::string_view target, std::string_view message);

inline void log_info(std::string_view target, std::string_view message) {
  log(LogLevel::info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log(LogLevel::warn, target, message);
}
inline void log_error(std::string_view target, std::string_view message) {
  log(LogLevel::error, target, message);
}

}  // namespace montaro::core
