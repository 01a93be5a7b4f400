/*
 * Starts programs as children with a piped standard output and turns the JSON lines they print
 * into values for tests. A long-running child has a reader thread that gathers its output in a
 * string under a mutex, and each query parses that string again from its start. A fetch is read to
 * the end of its output and then waited for. The folder functions load files into maps, so two
 * states compare with ==.
 */
#include "tests/e2e/two_process.hpp"

#include <unistd.h>

#include <stdexcept>

#include "tests/support/test_support.hpp"

namespace montaro::test::two_process {

fs::path engine_tool() { return build_dir() / "montaro-engine"; }

platform::ChildProcess start_program(const fs::path& program, std::vector<std::string> args, bool keep_stdin) {
  auto child = platform::start_process({.program = program.string(),
                                        .arguments = std::move(args),
                                        .input = keep_stdin ? platform::Stdio::pipe : platform::Stdio::null,
                                        .output = platform::Stdio::pipe,
                                        .error = platform::Stdio::inherit});
  if (!child) throw std::runtime_error(child.error().full_text());
  return std::move(*child);
}

// Text after the last newline is left out, so a line the reader has half received isn't parsed:
// "{}\n{\"a" gives one value. An empty line makes parse throw.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  return out;
}

ServingProcess::ServingProcess(const fs::path& program, std::vector<std::string> args) {
  // Must come before the thread, which reads from child_.
  child_.emplace(start_program(program, std::move(args), true));
  reader_ = std::thread([this] {
    char buf[4096];
    // The read blocks outside the lock, so lines() can run while the child is silent. The loop
    // ends at end of output or on a read error.
    for (ssize_t n; (n = ::read(child_->stdout_pipe().get(), buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<std::size_t>(n));
    }
  });
  auto first = wait_for_line("ticket");
  if (!first) {
    // Stop it before failing, so that the reader ends.
    child_->stdin_pipe().reset();
    (void)child_->kill();
    // A throwing constructor runs no destructor, and destroying a thread that is still joinable
    // ends the whole test program.
    reader_.join();
    throw std::runtime_error("the serving process printed no ticket");
  }
  ticket = first->at("ticket");
  id = first->at("id");
}

ServingProcess::~ServingProcess() {
  child_->stdin_pipe().reset();  // end of input stops it
  // A failed wait counts like a timeout: both end in a kill. The join comes last because the
  // thread reads from child_ until its output closes.
  if (!child_->wait_for(std::chrono::seconds(20)).value_or(std::nullopt)) (void)child_->kill();
  reader_.join();
}

std::vector<nlohmann::json> ServingProcess::lines() {
  std::lock_guard lock(mutex_);
  return json_lines(output_);
}

// Each poll looks through all output so far, so a line printed before the call is found too. Empty
// after the timeout.
std::optional<nlohmann::json> ServingProcess::wait_for_line(const std::string& key) {
  std::optional<nlohmann::json> found;
  wait_for(
      [&] {
        for (auto& line : lines())
          if (line.contains(key)) {
            found = line;
            return true;
          }
        return false;
      },
      std::chrono::seconds(30));
  return found;
}

void ServingProcess::send_line(const std::string& line) {
  std::string text = line + "\n";
  for (std::size_t at = 0; at < text.size();) {
    // A pipe may take part of the text, so each write goes on from where the last one stopped.
    ssize_t n = ::write(child_->stdin_pipe().get(), text.data() + at, text.size() - at);
    if (n <= 0) throw std::runtime_error("the serving process took no input");
    at += static_cast<std::size_t>(n);
  }
}

std::string FetchRun::error() const {
  return last() && last()->contains("error") ? (*last())["error"].get<std::string>() : "";
}

std::vector<std::string> FetchRun::kinds() const {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.contains("event")) out.push_back(line["event"]);
  return out;
}

FetchRun RunningFetch::finish() {
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
  // would never end.
  auto rest = platform::read_to_end(child.stdout_pipe().get());
  auto status = child.wait();
  FetchRun run;
  // Text already held in output goes in front, so the lines keep their order.
  run.lines = json_lines(output + (rest ? *rest : ""));
  run.success = status && status->success();
  return run;
}

RunningFetch start_fetch(const std::string& ticket, const fs::path& store, const fs::path& dest,
                         std::vector<std::string> extra) {
  std::vector<std::string> args{"fetch", ticket, "--store", store.string(), "--dest", dest.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return {start_program(engine_tool(), std::move(args), false), {}};
}

FetchRun run_fetch(const std::string& ticket, const fs::path& store, const fs::path& dest,
                   std::vector<std::string> extra) {
  return start_fetch(ticket, store, dest, std::move(extra)).finish();
}

std::string node_id(const fs::path& store) {
  auto child = start_program(engine_tool(), {"id", "-", "--store", store.string()}, false);
  auto out = platform::read_to_end(child.stdout_pipe().get());
  (void)child.wait();
  return out ? out->substr(0, out->find('\n')) : "";
}

std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).generic_string()] = read_file(e.path());
  return out;
}

std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Works on the path's text alone, so a link is listed under its own name rather than its
    // target's.
    std::string name = e.path().lexically_relative(folder).generic_string();
    // Tested first, since is_directory follows links and would report a link to a folder as a
    // folder.
    if (e.is_symlink()) out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) out[name] = "folder";
    else out[name] = read_file(e.path());
  }
  return out;
}

}  // namespace montaro::test::two_process
