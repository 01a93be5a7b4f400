#pragma once
// A snapshot of the processes running on this PC, by name.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::platform {

// One name per running process: the file name of the program it runs, as the kernel knows it
// (/proc/<pid>/comm; where the kernel cut that to 15 bytes, the last component of the program's
// path or of its first argument). Processes that end while the list is read are left out; only a
// /proc that cannot be listed at all fails.
base::Result<std::vector<std::string>> running_process_names();

}  // namespace montaro::platform
