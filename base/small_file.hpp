#pragma once
// A small file read whole, refused when it holds more than a cap: for the few-line files a test
// run of the program is handed on its command line.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace montaro::base {

// "can't read {file}" or "{file} is too big" (more than `most` bytes).
Result<std::string> read_small_file(const std::filesystem::path& file, std::size_t most);

}  // namespace montaro::base
