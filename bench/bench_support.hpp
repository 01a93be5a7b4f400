#pragma once
// What the benchmark programs share: sizes from the environment, a working folder that goes
// away at the end, failing loudly, peak memory, and the stand-in service as the relay.

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace montaro::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// The middle of the times, the upper one of an even count.
inline double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] inline void die(const std::string& what) {
  std::cerr << "bench: " << what << "\n";
  std::exit(1);
}

template <class T>
T must(base::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().full_text());
  return std::move(*result);
}
inline void must(base::Status status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error().full_text());
}

// This process's peak resident memory so far.
inline long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A fresh folder under MONTARO_BENCH_DIR (or the system's temporary folder), removed at the end.
class BenchDir {
 public:
  explicit BenchDir(const std::string& name) {
    const char* base = std::getenv("MONTARO_BENCH_DIR");
    fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    path_ = parent / ("montaro-" + name + "-" + platform::random_hex(6));
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_random(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1 << 20)));
  for (std::uint64_t left = bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    platform::fill_random({piece.data(), n});
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// One large file "large/big.bin" and many small ones "small/d<k>/f<i>" in folders of 1000.
struct Fixture {
  fs::path large;
  fs::path small;
};
inline Fixture write_fixture(const fs::path& root, std::uint64_t large_mib,
                             std::uint64_t small_files, std::uint64_t small_kib) {
  Fixture out{root / "large", root / "small"};
  fs::create_directories(out.large);
  fs::create_directories(out.small);
  write_random(out.large / "big.bin", large_mib << 20);
  for (std::uint64_t i = 0; i < small_files; ++i) {
    fs::path file = out.small / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i));
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    write_random(file, small_kib << 10);
  }
  ::sync();
  return out;
}

// `cp -r` of the folder and `sync`, in seconds; the copy is removed afterwards.
inline double cp_and_sync(const fs::path& from, const fs::path& to) {
  auto start = Clock::now();
  std::string command = "cp -r '" + from.string() + "' '" + to.string() + "' && sync";
  if (std::system(command.c_str()) != 0) die("cp failed");
  double secs = seconds_since(start);
  fs::remove_all(to);
  return secs;
}

// One line of a child's output.
inline std::string read_line(platform::ChildProcess& child) {
  std::string line;
  char c = 0;
  while (::read(child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// ---- the stand-in service, for its relay ----

inline std::string http_post(std::uint16_t port, const std::string& target,
                             const std::string& body) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string request =
      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

inline std::string json_text(const std::string& json, const std::string& member) {
  auto at = json.find("\"" + member + "\":\"");
  if (at == std::string::npos) die("no " + member + " in " + json);
  at += member.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

// The service started on a free loopback port; it ends with this object's owner.
class StandIn {
 public:
  StandIn(const std::string& program, const fs::path& data)
      : data_(data),
        child_(must(platform::start_process({.program = program,
                                             .arguments = {"--data", data.string(), "--port", "0"},
                                             .input = platform::Stdio::null,
                                             .output = platform::Stdio::pipe}),
                    "start the service")) {
    std::string line = read_line(child_);
    auto colon = line.rfind(':');
    if (colon == std::string::npos) die("the service said: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  ~StandIn() {
    (void)child_.kill();
    (void)child_.wait();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string relay_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Signs a new account in with the code the service wrote to its outbox; answers its token.
  std::string sign_in(const std::string& email) {
    http_post(port_, "/v1/auth/start", "{\"email\":\"" + email + "\"}");
    std::ifstream outbox(data_ / "outbox.log");
    std::string line, code;
    const std::string prefix = "code for " + email + ": ";
    while (std::getline(outbox, line))
      if (line.rfind(prefix, 0) == 0) code = line.substr(prefix.size());
    std::string verified =
        http_post(port_, "/v1/auth/verify",
                  "{\"email\":\"" + email + "\",\"code\":\"" + code + "\",\"device_name\":\"" +
                      email + "\",\"endpoint_id\":\"" + email + "\"}");
    return json_text(verified, "token");
  }

 private:
  fs::path data_;
  platform::ChildProcess child_;
  std::uint16_t port_ = 0;
};

}  // namespace montaro::bench
