#pragma once
// A scratch folder of this fuzz process's own, "<temp>/<prefix><pid>", made empty. libFuzzer ends
// without running exit handlers, so the folders of runs that have ended are removed here.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace montaro::fuzz {

inline std::filesystem::path make_work_folder(std::string_view prefix) {
  namespace fs = std::filesystem;
  const fs::path temp = platform::temp_folder();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(prefix) && !fs::exists("/proc/" + name.substr(prefix.size()))) {
      fs::remove_all(entry.path(), ec);
    }
  }
  const fs::path made = temp / (std::string(prefix) + std::to_string(::getpid()));
  fs::remove_all(made, ec);
  fs::create_directories(made);
  return made;
}

}  // namespace montaro::fuzz
