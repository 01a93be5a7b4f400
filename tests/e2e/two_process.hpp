#pragma once
// Driving montaro-engine and other test programs as child processes: a serving process that
// prints its ticket and keeps running, fetches whose JSON lines are read back, and folder
// listings to compare before and after.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace montaro::test::two_process {

namespace fs = std::filesystem;

fs::path engine_tool();

platform::ChildProcess start_program(const fs::path& program, std::vector<std::string> args, bool keep_stdin);

// Standard output split into JSON lines.
std::vector<nlohmann::json> json_lines(const std::string& text);

// A process that prints {"id","ticket"} first, then further JSON lines, and stops when its
// standard input ends.
class ServingProcess {
 public:
  ServingProcess(const fs::path& program, std::vector<std::string> args);
  ~ServingProcess();
  ServingProcess(const ServingProcess&) = delete;
  ServingProcess& operator=(const ServingProcess&) = delete;

  std::vector<nlohmann::json> lines();
  // The first line that holds the key, waiting up to 30 s for it.
  std::optional<nlohmann::json> wait_for_line(const std::string& key);
  void send_line(const std::string& line);
  int pid() const { return child_->pid(); }

  std::string ticket;
  std::string id;

 private:
  std::optional<platform::ChildProcess> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

struct FetchRun {
  std::vector<nlohmann::json> lines;
  bool success = false;
  const nlohmann::json* last() const { return lines.empty() ? nullptr : &lines.back(); }
  std::string error() const;
  std::vector<std::string> kinds() const;
};

// A fetch still running; its output is read once it ends.
struct RunningFetch {
  platform::ChildProcess child;
  std::string output;
  FetchRun finish();
};

RunningFetch start_fetch(const std::string& ticket, const fs::path& store, const fs::path& dest,
                         std::vector<std::string> extra = {});
FetchRun run_fetch(const std::string& ticket, const fs::path& store, const fs::path& dest,
                   std::vector<std::string> extra = {});

// The endpoint id of the node key in the store (made when missing).
std::string node_id(const fs::path& store);

// Every regular file under the folder with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& folder);
// Every entry under the folder: files with their content, folders and links marked as such.
std::map<std::string, std::string> listing(const fs::path& folder);

}  // namespace montaro::test::two_process
