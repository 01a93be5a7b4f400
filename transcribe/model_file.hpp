#pragma once
// A look through a model file before the library loads it: the library reads a short or damaged
// file without checking and can crash on what it read.

#include <string>

namespace montaro::transcribe {

// Whether the file has the model format's header, filters, vocabulary and whole tensors up to
// its end. Names and shapes of the tensors are left to the library, which checks them itself.
bool model_file_is_whole(const std::string& path);
// The same for the voice-activity model: its header and layer sizes, then whole tensors to the end.
bool vad_file_is_whole(const std::string& path);

}  // namespace montaro::transcribe
