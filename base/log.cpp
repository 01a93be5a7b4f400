/*
 * Sends each message to spdlog's default logger and, for two network targets, to a file logger
 * first. The file logger is published through an atomic pointer, so log() takes no lock of its own
 * to find it. Network events logged before installation reach the default logger alone.
 */
#include "base/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace montaro::base {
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
  // Reached only by a value outside the enum, which is then logged as an error.
  return spdlog::level::err;
}

// Installed once at start-up and kept for the life of the process.
std::atomic<spdlog::logger*> network_logger{nullptr};

bool is_network_target(std::string_view target) {
  return target == k_net_conn_target || target == k_net_remote_target;
}

}  // namespace

// Goes to spdlog's default logger, which start-up may replace to route the log elsewhere.
void log(LogLevel level, std::string_view target, std::string_view message) {
  // The acquire load pairs with the release store at installation, so a thread that sees the
  // pointer also sees the logger fully configured.
  if (auto* net = network_logger.load(std::memory_order_acquire); net && is_network_target(target)) {
    net->log(spdlog_level(level), "{}: {}", target, message);
  }
  spdlog::default_logger_raw()->log(spdlog_level(level), "[{}] {}", target, message);
}

Status install_network_log(const std::filesystem::path& file) {
  static std::mutex once;
  std::lock_guard lock(once);
  // Once installed, a further call succeeds without opening its file, even for another path. After
  // a failure the pointer is still null, so a later call tries again.
  if (network_logger.load()) return {};
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    static auto logger = std::make_shared<spdlog::logger>("network", std::move(sink));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::debug);
    // Flushes after each line the logger accepts, so the latest events are in the file without
    // waiting for a buffer to fill.
    logger->flush_on(spdlog::level::debug);
    network_logger.store(logger.get(), std::memory_order_release);
    return {};
  } catch (const spdlog::spdlog_ex& e) {
    return fail(Error("can't open the network log").caused_by(e.what()));
  }
}

}  // namespace montaro::base
