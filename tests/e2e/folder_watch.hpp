#pragma once
// Counts, through inotify, what another process does in a folder tree as it happens: files that
// appear (made or renamed in), split into those under a staging folder and the rest, and files
// opened outside it, each path once; and every time a file written to is closed. Folders made
// later are watched as they appear.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/unique_fd.hpp"

namespace montaro::test {

class FolderWatch {
 public:
  // `staging` is the name of a folder directly in `root` whose files count as staged.
  FolderWatch(std::filesystem::path root, std::string staging);

  // Readable when events wait.
  int fd() const { return fd_.get(); }
  // Counts the events waiting, without blocking.
  void take_events();

  std::uint64_t staged() const { return staged_.size(); }  // files that appeared under the staging folder
  std::uint64_t placed() const { return placed_.size(); }  // files that appeared elsewhere
  std::uint64_t opened() const { return opened_.size(); }  // files opened outside the staging folder
  std::uint64_t written = 0;  // closes of files written to, anywhere

 private:
  void watch(const std::filesystem::path& relative, bool count_files);
  void appeared(const std::filesystem::path& relative);
  bool in_staging(const std::filesystem::path& relative) const;

  // A file may be seen twice when it lands in a folder as the folder's watch starts.
  std::set<std::filesystem::path> staged_, placed_, opened_;

  std::filesystem::path root_;
  std::string staging_;
  base::UniqueFd fd_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder, relative to root
};

}  // namespace montaro::test
