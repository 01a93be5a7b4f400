#pragma once
// Runs one of the worker programs in a test and collects its lines and how it ended.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace montaro::transcribe::testing {

struct ProgramRun {
  std::vector<std::string> lines;  // standard output split at line feeds
  std::string output;
  platform::ExitStatus status;
};

ProgramRun run_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {});

}  // namespace montaro::transcribe::testing
