#pragma once
// How a worker's end reads in its failure message: "exit code: N", or the signal's name.

#include <string>

#include "platform/process.hpp"

namespace montaro::transcripts {

std::string worker_exit_text(const platform::ExitStatus& status);

}  // namespace montaro::transcripts
