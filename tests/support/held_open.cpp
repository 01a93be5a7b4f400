/*
 * Runs a shell that keeps a file open on descriptor 3 for as long as the object lives, with two
 * pipes as signals: output says the file is open, closing input ends the child.
 */
#include "tests/support/held_open.hpp"

#include <unistd.h>

#include <stdexcept>

namespace montaro::test {

HeldOpen::HeldOpen(const std::filesystem::path& file) {
  auto child = platform::start_process({.program = "/bin/sh",
                                        .arguments = {"-c", "exec 3<\"$1\"; echo ready; read line",
                                                      "sh", file.string()},
                                        .input = platform::Stdio::pipe,
                                        .output = platform::Stdio::pipe});
  if (!child) throw std::runtime_error(child.error().full_text());
  child_.emplace(std::move(*child));
  // It speaks only once the file is open.
  char ready[6] = {};
  // Six bytes are "ready" and its newline; a failed open ends the shell first, so the read comes
  // up short.
  if (::read(child_->stdout_pipe().get(), ready, sizeof ready) != sizeof ready) {
    throw std::runtime_error("the child holding " + file.string() + " ended first");
  }
}

HeldOpen::~HeldOpen() {
  // End of input ends the shell's `read`; without it the wait would never return.
  child_->stdin_pipe().reset();
  (void)child_->wait();
}

}  // namespace montaro::test
