#pragma once
// Replacing a file so that readers see the old content or the new, never a part of it.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace montaro::base {

struct AtomicWriteOptions {
  unsigned mode = 0644;  // permissions of the new file, before the umask
  bool sync = true;      // flush the file before the rename and its folder after it
  bool replace = true;   // false: an existing target is kept and the write fails with EEXIST
  bool exact_mode = false;  // true: the new file gets `mode` as it is, the umask aside
};

// The step that failed and its errno; callers word the message.
struct AtomicWriteError {
  enum class Step {
    create,  // the temporary file could not be made
    write,   // writing, flushing or closing it failed
    rename,  // it could not be moved onto the target
  };
  Step step;
  int err;
};

// Writes `bytes` to `temp`, a name beside `target` in the same folder, and renames it onto
// `target`. A stale file at `temp` is replaced; the new one is made afresh with `mode` and never
// through a link. On failure `temp` is removed and `target` is as it was.
Expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                       const std::filesystem::path& temp,
                                                       std::span<const std::uint8_t> bytes,
                                                       AtomicWriteOptions options = {});

}  // namespace montaro::base
