/*
 * Starts a program, reads its standard output to the end, waits for it and splits the text into
 * lines. Failing to start, read or wait throws, while the program's own exit status is returned
 * for the test to judge.
 */
#include "transcribe/testing/run_program.hpp"

#include <stdexcept>

namespace montaro::transcribe::testing {

ProgramRun run_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& environment) {
  // ggml's OpenMP threads spin while they wait; on a machine shared with parallel tests that
  // spinning costs more than the work itself.
  auto env = environment;
  env.emplace_back("OMP_WAIT_POLICY", "PASSIVE");
  auto child = platform::start_process({.program = program.string(),
                                        .arguments = arguments,
                                        .environment = env,
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe,
                                        .error = platform::Stdio::null});
  if (!child) throw std::runtime_error(child.error().full_text());
  ProgramRun run;
  // Read before waiting: a child that fills the pipe blocks until someone drains it, so it would
  // never exit.
  auto output = platform::read_to_end(child->stdout_pipe().get());
  if (!output) throw std::runtime_error(output.error().full_text());
  run.output = *output;
  auto status = child->wait();
  if (!status) throw std::runtime_error(status.error().full_text());
  run.status = *status;
  std::size_t from = 0;
  for (std::size_t at; (at = run.output.find('\n', from)) != std::string::npos; from = at + 1) {
    run.lines.push_back(run.output.substr(from, at - from));
  }
  // Keeps a last line without a line feed; "a\nb" and "a\nb\n" both give two lines.
  if (from < run.output.size()) run.lines.push_back(run.output.substr(from));
  return run;
}

}  // namespace montaro::transcribe::testing
