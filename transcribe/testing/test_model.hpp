#pragma once
// A tiny speech model in whisper.cpp's model file format, with random weights: enough for the real
// loader and decoder to run, never for real words. 4 decoder layers of 15 heads hold the
// alignment heads that DTW timing asks for.

#include <filesystem>

namespace montaro::transcribe::testing {

void write_test_model(const std::filesystem::path& path, unsigned seed = 1);

}  // namespace montaro::transcribe::testing
