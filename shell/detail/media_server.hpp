#pragma once
// The GTK host's media server: WebKitGTK plays no <video> from a custom scheme, so its page gets
// media from this loopback HTTP server instead. It answers only the page host's media route,
// "/SECRET/media/ID", on 127.0.0.1, GET and HEAD, and only with the Host it listens on; its own
// thread runs the connections and a small pool reads the files.

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace montaro::shell::detail {

class MediaServer {
 public:
  explicit MediaServer(MediaLookup lookup);
  ~MediaServer();  // stop()
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Listens on a free port of 127.0.0.1 and starts serving.
  base::Status start();
  // Ends every connection and joins the threads; idempotent.
  void stop();

  // "http://127.0.0.1:PORT", once started.
  std::string origin() const;
  // The absolute base of media URLs: the origin, the secret, "/media/".
  std::string media_base() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace montaro::shell::detail
