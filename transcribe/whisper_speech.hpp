#pragma once
// whisper.cpp behind the run's speech interface. Built once per program: with the Vulkan back end
// for montaro-transcribe (MONTARO_TRANSCRIBE_GPU=1), on the CPU for montaro-transcribe-cpu.

#include "transcribe/speech.hpp"

namespace montaro::transcribe {

SpeechBackend whisper_backend();

}  // namespace montaro::transcribe
