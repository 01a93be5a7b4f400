#include "app/core/log.hpp"

#include <spdlog/spdlog.h>

namespace montaro::core {
namespace {

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warn:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

}  // namespace

// Goes to spdlog's default logger, which start-up may replace to route the log elsewhere.
void log(LogLevel level, std::string_view target, std::string_view message) {
  spdlog::default_logger_raw()->log(spdlog_level(level), "[{}] {}", target, message);
}

}  // namespace montaro::core
