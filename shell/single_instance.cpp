/*
 * Lets one process hold a name within a folder, and lets later starts signal it through a Unix
 * socket. claim takes a file lock without waiting: the winner listens on the socket and gets an
 * object, while a loser connects to it and gets a null pointer. The holder polls take_calls for
 * the number of such connections, and gives up the name when the object is destroyed.
 */
#include "shell/detail/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace montaro::shell {

namespace {

std::string errno_text() { return std::strerror(errno); }

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The closing zero must fit as well: with the 108 bytes of Linux, 107 characters pass and 108 do
  // not.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Tells the running copy; it may still be starting, so a refused call is tried again briefly.
void call_running(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) return;
  // Forty tries 50 ms apart give up after about two seconds.
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The connection itself is the signal; take_calls closes it without reading these bytes.
      [[maybe_unused]] auto written = write(fd, "front\n", 6);
      close(fd);
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(
    const std::filesystem::path& folder, std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  auto lock_path = folder / (std::string(name) + ".lock");
  auto socket_path = folder / (std::string(name) + ".sock");
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return base::fail("cannot open " + lock_path.string() + ": " + errno_text());
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    bool taken = errno == EWOULDBLOCK;
    // Copied before close, which may change errno.
    auto reason = errno_text();
    close(lock_fd);
    if (!taken) return base::fail("cannot lock " + lock_path.string() + ": " + reason);
    call_running(socket_path);
    // Success with a null pointer means the name is taken, so callers check both.
    return std::unique_ptr<SingleInstance>();
  }
  sockaddr_un address{};
  if (!socket_address(socket_path, address)) {
    close(lock_fd);
    return base::fail("socket path too long: " + socket_path.string());
  }
  // A socket left by a copy that died is ours to replace: we hold the lock.
  unlink(socket_path.c_str());
  // Non-blocking, so that accept4 in take_calls fails on an empty queue and ends its loop.
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 ||
      bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd, 8) != 0) {
    auto reason = errno_text();
    if (listen_fd >= 0) close(listen_fd);
    close(lock_fd);
    return base::fail("cannot listen on " + socket_path.string() + ": " + reason);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path));
}

int SingleInstance::take_calls() {
  int calls = 0;
  while (true) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return calls;
    close(fd);
    ++calls;
  }
}

SingleInstance::~SingleInstance() {
  close(listen_fd_);
  // Removed while the lock is still held; afterwards a new holder may have bound its own socket at
  // this path, and this would delete it.
  unlink(socket_path_.c_str());
  close(lock_fd_);
}

}  // namespace montaro::shell
