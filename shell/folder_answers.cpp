// Scripted folder-chooser answers for test runs of the page host, so a browser can drive flows
// that ask for a folder on a machine without a desktop.

#include <fstream>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace montaro::shell {

std::optional<std::filesystem::path> folder_answers_file(const std::vector<std::string>& args,
                                                         bool headless, bool profile,
                                                         std::string* refused) {
  std::optional<std::filesystem::path> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != k_folder_answers_option) continue;
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      if (refused) *refused = std::string(k_folder_answers_option) + " needs a file";
      return std::nullopt;
    }
    file = args[i + 1];
  }
  if (!file) return std::nullopt;
  if (!headless || !profile) {
    if (refused) {
      *refused = std::string(k_folder_answers_option) +
                 " is ignored without --headless and a development profile";
    }
    return std::nullopt;
  }
  return file;
}

FolderChooserAnswer folder_answers_from(std::filesystem::path file) {
  struct Script {
    std::filesystem::path file;
    std::mutex mutex;  // guards asked
    std::size_t asked = 0;
  };
  auto script = std::make_shared<Script>();
  script->file = std::move(file);
  return [script](const std::string&) -> base::Result<std::optional<std::string>> {
    std::lock_guard lock(script->mutex);
    std::ifstream in(script->file);
    if (!in) return base::fail("the folder answers can't be read: " + script->file.string());
    // A question without its answer yet leaves the count as it was, for an answer added later.
    std::string line;
    for (std::size_t i = 0; i <= script->asked; ++i) {
      if (!std::getline(in, line)) return base::fail("no folder answer is left");
    }
    ++script->asked;
    if (line.empty()) return std::optional<std::string>();
    std::filesystem::path chosen(line);
    if (!chosen.is_absolute()) return base::fail("a folder answer is not an absolute path: " + line);
    chosen = chosen.lexically_normal();
    if (!chosen.has_filename() && chosen != chosen.root_path()) chosen = chosen.parent_path();
    return std::optional<std::string>(chosen.string());
  };
}

}  // namespace montaro::shell
