/*
 * Helpers that the tests share: scratch folders, size-limited drives and environment changes
 * undone by their destructors, and plain functions for waiting, text and files.
 */
#include "tests/support/test_support.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.hpp"

namespace montaro::test {

TempDir::TempDir() {
  path_ = platform::temp_folder() / ("montaro-test-" + platform::random_hex(8));
  std::filesystem::create_directories(path_);
}

namespace {

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush comes before the check because the text is still buffered until then; a write the
  // kernel refuses shows up here.
  return static_cast<bool>(out.flush());
}

// A mount namespace of this process alone, as root of a user namespace when not root already.
bool own_mount_namespace(std::string& why) {
  if (::unshare(CLONE_NEWNS) == 0) return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  // Read before unshare: inside the new user namespace, until the maps are written, these calls
  // give the overflow ids instead.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    why = std::string("no mount namespace: ") + std::strerror(errno);
    return false;
  }
  // Without privileges the kernel refuses a gid_map until setgroups is denied, so this comes
  // first.
  write_text("/proc/self/setgroups", "deny");
  // A map line is inside id, outside id, count: "0 1000 1" makes user 1000 root in the namespace.
  if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    why = "no mapping into the user namespace";
    return false;
  }
  // Private propagation keeps later mounts from spreading back to the namespace this one was
  // copied from.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

SmallDrive::SmallDrive(std::filesystem::path at, std::uint64_t bytes) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  const std::string options = "size=" + std::to_string(bytes);
  auto mount_it = [&] { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0; };
  if (mount_it()) {
    mounted_ = true;
    return;
  }
  why_ = std::string("can't mount a tmpfs: ") + std::strerror(errno);
  // The direct mount needs privileges, so a failure is retried in a namespace of our own. That
  // move lasts for the rest of the process. If the retry fails too, `why_` keeps a reason.
  if (own_mount_namespace(why_) && mount_it()) {
    mounted_ = true;
    why_.clear();
  }
}

SmallDrive::~SmallDrive() {
  // A lazy unmount detaches the drive even while a file on it is still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, as setenv may invalidate the pointer. An empty `old_` means the
  // variable was unset, which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    // Checked before the clock, so even a zero deadline tries the predicate once, and a last try
    // follows the final sleep.
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  // The search resumes behind the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
  // and ends.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, std::string> folder_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    // Links are tested first because is_directory() follows them and would report a link to a
    // folder as a folder.
    if (it->is_symlink()) {
      out[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = read_file(it->path());
    }
  }
  return out;
}

void put_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, content);
}

void make_sparse_file(const std::filesystem::path& path, std::uintmax_t size) {
  put_file(path, "");
  // Growing the file writes no data, so on file systems with sparse files a huge size takes hardly
  // any space.
  std::filesystem::resize_file(path, size);
}

bool holds_open(const std::filesystem::path& file, int pid) {
  const std::filesystem::path fds = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    // The link holds the absolute path of the open file, so `file` must be given in that same form
    // to match.
    if (std::filesystem::read_symlink(fd.path(), ec) == file) return true;
  }
  return false;
}

std::filesystem::path build_dir() {
  if (const char* dir = std::getenv("MONTARO_TEST_BIN_DIR")) return dir;
  return std::filesystem::current_path();
}

}  // namespace montaro::test
