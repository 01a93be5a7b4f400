// Writes the generated speech and voice-activity models into a folder, for the page's end-to-end
// runs to serve from a stand-in model host:
//   make_test_models DIR
// prints {"speech": {"file", "size", "sha256"}, "vad": {...}} on one line.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "transcribe/testing/model_digest.hpp"
#include "transcribe/testing/test_model.hpp"
#include "transcribe/testing/test_vad_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace testing = montaro::transcribe::testing;

std::string described(const fs::path& file) {
  const testing::ModelDigest digest = testing::test_model_digest(file);
  // The paths are the tool's own (the folder given and a fixed name), so no quoting is needed
  // beyond what a test folder's name holds; a quote or backslash in it is refused below.
  return "{\"file\":\"" + file.string() + "\",\"size\":" + std::to_string(digest.size) +
         ",\"sha256\":\"" + digest.sha256 + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_test_models DIR\n", stderr);
    return 2;
  }
  const fs::path folder = argv[1];
  if (folder.string().find_first_of("\"\\") != std::string::npos) {
    std::fputs("make_test_models: the folder's name may not hold a quote or a backslash\n", stderr);
    return 2;
  }
  try {
    fs::create_directories(folder);
    const fs::path speech = folder / "speech.bin";
    const fs::path vad = folder / "vad.bin";
    testing::write_test_model(speech);
    testing::write_test_vad_model(vad);
    std::printf("{\"speech\":%s,\"vad\":%s}\n", described(speech).c_str(), described(vad).c_str());
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_test_models: %s\n", failure.what());
    return 1;
  }
}
