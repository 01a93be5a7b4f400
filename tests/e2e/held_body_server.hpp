#pragma once
// One-connection HTTP server on 127.0.0.1 that sends a reply head and the first part of a body,
// then holds the rest until the test lets it go (or forever): a download that is under way, or
// one that stalls mid-body.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace montaro::e2e {

class HeldBodyServer {
 public:
  // Sends `first` of `body`'s bytes at once, with a Content-Length of the whole body.
  HeldBodyServer(std::string body, std::size_t first);
  ~HeldBodyServer();
  HeldBodyServer(const HeldBodyServer&) = delete;
  HeldBodyServer& operator=(const HeldBodyServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>/held.bin"
  // True once the head and the first bytes are written to the client, within `seconds`.
  bool sent_first(int seconds = 30);
  // Sends the rest of the body (a no-op when the client is gone).
  void release();

 private:
  void serve();

  std::string body_;
  std::size_t first_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_first_ = false;
  bool released_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace montaro::e2e
