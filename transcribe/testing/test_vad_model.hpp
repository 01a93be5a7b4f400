#pragma once
// A tiny voice-activity model in whisper.cpp's model file format, with random weights in the
// shapes its loader and detector expect. Its last layer leans far toward speech, so it hears
// speech in every window of any sound: a run with it transcribes as a run without one does.

#include <filesystem>

namespace montaro::transcribe::testing {

void write_test_vad_model(const std::filesystem::path& path, unsigned seed = 1);

}  // namespace montaro::transcribe::testing
