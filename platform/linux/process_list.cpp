#include "platform/process_list.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"
#include "platform/process.hpp"

namespace montaro::platform {

namespace {

namespace fs = std::filesystem;

// The kernel keeps TASK_COMM_LEN - 1 bytes of the name.
constexpr std::size_t k_comm_bytes = 15;

// Empty when the process ended meanwhile: a read of its files then fails (ESRCH), which a stream
// would have thrown.
std::string read_small(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto text = read_to_end(fd.get());
  return text ? std::move(*text) : std::string();
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The full program name when the kernel's copy may have been cut: the executable's path when it
// can be read (it can't for other users' processes), else the first argument.
std::string full_name(const fs::path& proc, const std::string& comm) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    if (name.starts_with(comm)) return name;
  }
  const std::string cmdline = read_small(proc / "cmdline");
  std::string name = last_component(std::string_view(cmdline.c_str()));
  if (name.starts_with(comm)) return name;
  return comm;
}

}  // namespace

base::Result<std::vector<std::string>> running_process_names() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return base::fail(base::Error(ec.message()).context("list /proc"));
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (!all_digits(pid)) continue;
    std::string comm = read_small(it->path() / "comm");
    if (comm.empty()) continue;  // gone meanwhile
    if (comm.back() == '\n') comm.pop_back();
    if (comm.size() == k_comm_bytes) comm = full_name(it->path(), comm);
    names.push_back(std::move(comm));
  }
  return names;
}

}  // namespace montaro::platform
