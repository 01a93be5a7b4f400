#pragma once
// The program's entry: the device probe, a run in this process, or supervision of a child copy.

#include "transcribe/options.hpp"
#include "transcribe/speech.hpp"

namespace montaro::transcribe {

// Answers the exit code (0 or 1; a failed write of standard output exits with 3 by itself).
int run_entry(const Arguments& arguments, const SpeechBackend& backend);

}  // namespace montaro::transcribe
