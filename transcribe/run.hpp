#pragma once
// One transcription run: sound opened, info line, models loaded, chunk after chunk, done line.

#include "base/error.hpp"
#include "transcribe/options.hpp"
#include "transcribe/speech.hpp"

namespace montaro::transcribe {

// Writes the run's event lines; an error is for the caller to write as the error line.
base::Status run_transcription(const Arguments& arguments, const SpeechBackend& backend);

// The processors to decode with: what the system reports, at most 8, else 4.
int decoding_threads();

}  // namespace montaro::transcribe
