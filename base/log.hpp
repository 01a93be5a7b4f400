#pragma once
// The program's log, one narrow entry point so the sink can be chosen at start-up. Never pass
// secrets (tokens, keys, codes) in a message.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace montaro::base {

enum class LogLevel {
  debug,  // detail for developers
  info,   // something worth knowing happened
  warn,   // something went wrong and was worked around
  error,  // something failed
};

// `target` names the part of the program that speaks, e.g. "db" or "secrets".
void log(LogLevel level, std::string_view target, std::string_view message);

// The peer-to-peer layer logs its connection and per-remote-endpoint events under these targets;
// they are what the network log keeps (and what the support report quotes from it).
inline constexpr std::string_view k_net_events_prefix = "montaro::engine::events::";
inline constexpr std::string_view k_net_conn_target = "montaro::engine::events::conn";
inline constexpr std::string_view k_net_remote_target = "montaro::engine::events::remote";

// Opens the file for appending (creating it) and from then on also writes the events of the two
// targets above, from debug level up, to it, one line each: "<UTC time> <LEVEL> <target>: <text>".
// The filter is fixed.
Status install_network_log(const std::filesystem::path& file);

inline void log_debug(std::string_view target, std::string_view message) {
  log(LogLevel::debug, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
  log(LogLevel::info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log(LogLevel::warn, target, message);
}
inline void log_error(std::string_view target, std::string_view message) {
  log(LogLevel::error, target, message);
}

}  // namespace montaro::base
