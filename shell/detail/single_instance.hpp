#pragma once
// One running copy per user: the first start holds a lock file and listens on a Unix socket
// beside it; a later start finds the lock taken, tells the first through the socket, and ends.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace montaro::shell {

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Null when another copy holds the lock (it has been told of this start).
  static base::Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                             std::string_view name);

  // Readable when a later start has called.
  int listen_fd() const { return listen_fd_; }
  // Takes every waiting call; answers how many later starts there were.
  int take_calls();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace montaro::shell
