/*
 * Delivers a code as one line of text, to a console stream if there is one and then to the end of
 * a file opened for that call, and throws Fault if the file can't be opened or written.
 */
#include "service/detail/outbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "service/fault.hpp"

namespace montaro::service::detail {

void Outbox::send_code(const std::string& email, const std::string& code) {
  const std::string line = "code for " + email + ": " + code + "\n";
  if (console_ != nullptr) {
    *console_ << line << std::flush;
  }
  // One write of the whole line with O_APPEND, so readers never see half a line.
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Fault("can't open " + file_.string());
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
    if (wrote < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      throw Fault("can't write " + file_.string());
    }
    // After a short write the loop goes on with the rest.
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace montaro::service::detail
