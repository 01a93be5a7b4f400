#pragma once
// A child process that holds a file open, as a program editing a project holds its database,
// until the test lets it go.

#include <filesystem>
#include <optional>

#include "platform/process.hpp"

namespace montaro::test {

class HeldOpen {
 public:
  // Returns once the child has the file open; throws when it can't start.
  explicit HeldOpen(const std::filesystem::path& file);
  // Lets the child go and waits for it.
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  std::optional<platform::ChildProcess> child_;
};

}  // namespace montaro::test
