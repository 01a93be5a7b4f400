// Scripted answers to the folder chooser, the save dialog and the open-file dialog for test runs
// of the page host, so a browser can drive flows that ask for a place on a machine without a
// desktop.

#include <fstream>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace montaro::shell {
namespace {

// The n-th question gets the n-th line of the file, read afresh each time; `what` names the
// answers in failures. A question without its line yet leaves the count as it was, so an answer
// the test adds later is the next one.
class ScriptedLines {
 public:
  ScriptedLines(std::filesystem::path file, std::string what)
      : file_(std::move(file)), what_(std::move(what)) {}

  base::Result<std::string> next() {
    std::lock_guard lock(mutex_);
    std::ifstream in(file_);
    if (!in) return base::fail("the " + what_ + " answers can't be read: " + file_.string());
    std::string line;
    for (std::size_t i = 0; i <= asked_; ++i) {
      if (!std::getline(in, line)) return base::fail("no " + what_ + " answer is left");
    }
    ++asked_;
    return line;
  }

 private:
  const std::filesystem::path file_;
  const std::string what_;
  std::mutex mutex_;  // guards asked_
  std::size_t asked_ = 0;
};

// An answer line as a place: empty is a cancel, anything else must be an absolute path.
base::Result<std::optional<std::filesystem::path>> answered_place(
    const base::Result<std::string>& line, std::string_view what) {
  if (!line) return base::fail(line.error().message());
  if (line->empty()) return std::optional<std::filesystem::path>();
  std::filesystem::path place(*line);
  if (!place.is_absolute()) {
    return base::fail("a " + std::string(what) + " answer is not an absolute path: " + *line);
  }
  return std::optional<std::filesystem::path>(place.lexically_normal());
}

// An answer line as a file: a place, and never a folder.
base::Result<std::optional<std::string>> answered_file(ScriptedLines& lines,
                                                       std::string_view what) {
  auto place = answered_place(lines.next(), what);
  if (!place) return base::fail(place.error().message());
  if (!*place) return std::optional<std::string>();
  if (!(*place)->has_filename()) {
    return base::fail("a " + std::string(what) + " answer is not a file: " + (*place)->string());
  }
  return std::optional<std::string>((*place)->string());
}

}  // namespace

std::optional<std::filesystem::path> test_answers_file(const std::vector<std::string>& args,
                                                       std::string_view option, bool headless,
                                                       bool profile, std::string* refused) {
  std::optional<std::filesystem::path> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != option) continue;
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      if (refused) *refused = std::string(option) + " needs a file";
      return std::nullopt;
    }
    file = args[i + 1];
  }
  if (!file) return std::nullopt;
  if (!headless || !profile) {
    if (refused) {
      *refused = std::string(option) + " is ignored without --headless and a development profile";
    }
    return std::nullopt;
  }
  return file;
}

FolderChooserAnswer folder_answers_from(std::filesystem::path file) {
  auto lines = std::make_shared<ScriptedLines>(std::move(file), "folder");
  return [lines](const std::string&) -> base::Result<std::optional<std::string>> {
    auto place = answered_place(lines->next(), "folder");
    if (!place) return base::fail(place.error().message());
    if (!*place) return std::optional<std::string>();
    std::filesystem::path chosen = **place;
    if (!chosen.has_filename() && chosen != chosen.root_path()) chosen = chosen.parent_path();
    return std::optional<std::string>(chosen.string());
  };
}

SaveDialogAnswer save_answers_from(std::filesystem::path file) {
  auto lines = std::make_shared<ScriptedLines>(std::move(file), "save");
  return [lines](const std::string&, const core::SaveDialog&) {
    return answered_file(*lines, "save");
  };
}

OpenDialogAnswer file_answers_from(std::filesystem::path file) {
  auto lines = std::make_shared<ScriptedLines>(std::move(file), "file");
  return [lines](const std::string&, const core::OpenDialog&) {
    return answered_file(*lines, "file");
  };
}

}  // namespace montaro::shell
