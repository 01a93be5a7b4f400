#pragma once
// What every test needs: its own folder, waiting for a condition, and environment overrides.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A small file system of its own (tmpfs of `bytes`) mounted at `at` for the guard's lifetime, to
// see what happens when a drive is full. Mounted directly when the test may, else inside a mount
// namespace of the test's own; `mounted()` is false, with `why()`, when neither works.
class SmallDrive {
 public:
  SmallDrive(std::filesystem::path at, std::uint64_t bytes);
  ~SmallDrive();
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Sets (or with nullopt, unsets) an environment variable for the lifetime of the guard.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Polls the predicate until it holds or the deadline passes; answers whether it held.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds deadline = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& path);
// The failure's whole text, or nothing when the outcome is a success.
template <class Outcome>
std::string error_text_of(const Outcome& outcome) {
  return outcome ? std::string() : outcome.error().full_text();
}

// The text with every occurrence of `what` (taken literally) replaced by `with`, for answers that
// name a test's own folders.
std::string replace_all(std::string text, std::string_view what, std::string_view with);
void write_file(const std::filesystem::path& path, std::string_view content);
// Everything below a folder by relative path: a file's contents, "link to <target>" for a link,
// "folder" for a folder; empty when the folder is missing.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& root);
// The same, making the missing folders above the file first.
void put_file(const std::filesystem::path& path, std::string_view content);

// A file of `size` bytes with nothing written in it: no room on disk, and minutes to hash when
// large, for publishes that must still be under way when something else happens.
void make_sparse_file(const std::filesystem::path& path, std::uintmax_t size);
// Whether the process (this one when 0) holds the file open now.
bool holds_open(const std::filesystem::path& file, int pid = 0);

// The build folder, where tests find the programs they start.
std::filesystem::path build_dir();

}  // namespace montaro::test
