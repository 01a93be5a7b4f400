#pragma once
// The model host a test run of the program uses in place of the built-in one, read from a small
// JSON file named on its command line (only with --headless and a development profile):
// {"speech": {"url", "sha256", "size"}, "vad": {...}, "allowPlainHttp", "connectTimeoutMs",
// "readTimeoutMs"}; the last three may be left out.

#include <filesystem>
#include <string_view>

#include "app/transcripts/model_files.hpp"
#include "base/error.hpp"

namespace montaro::transcripts {

base::Result<ModelHost> model_host_from_json(std::string_view text);
base::Result<ModelHost> read_model_host_file(const std::filesystem::path& file);

}  // namespace montaro::transcripts
