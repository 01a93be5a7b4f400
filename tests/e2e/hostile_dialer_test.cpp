// A montaro-engine serve process dialed by a crowd that misbehaves: silent connections, hellos
// cut short, strangers announcing the largest frames, and all of it under a low descriptor
// limit. What the server spends is read from /proc (threads, sockets, peak memory), and a fetch
// by the allowed peer, made while the crowd holds its connections, must still succeed.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/two_process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {
namespace {

namespace fs = std::filesystem;
using namespace two_process;

fs::path hostile_dialer() { return build_dir() / "tests" / "hostile_dialer"; }

// A field of /proc/PID/status in its own unit (kB for memory).
std::uint64_t status_field(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
  throw std::runtime_error("no " + name + " for process " + std::to_string(pid));
}

std::size_t open_descriptors(int pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// User and system time the process used so far, in clock ticks: a figure for the log only.
std::uint64_t cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return utime + stime;
}

// The most descriptors the process held, sampled until it is destroyed: the crowd's sockets
// wait out the handshake limit at most, so a lasting excess is seen.
class PeakDescriptors {
 public:
  explicit PeakDescriptors(int pid)
      : sampler_([this, pid] {
          while (!stop_) {
            std::size_t now = open_descriptors(pid);
            for (std::size_t seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PeakDescriptors() {
    stop_ = true;
    sampler_.join();
  }
  PeakDescriptors(const PeakDescriptors&) = delete;
  PeakDescriptors& operator=(const PeakDescriptors&) = delete;
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<std::size_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;  // last: it reads the members above
};

// The dialing crowd: started at once, holding its connections until it is destroyed.
class Crowd {
 public:
  Crowd(const std::string& mode, const std::string& ticket, std::size_t count)
      : child_(start_program(hostile_dialer(), {mode, ticket, std::to_string(count)}, true)) {}
  ~Crowd() {
    child_.stdin_pipe().reset();
    if (!child_.wait_for(std::chrono::seconds(20)).value_or(std::nullopt)) (void)child_.kill();
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // How many connections got through their mode's step, once every one was tried.
  std::size_t wait_opened() {
    std::string out;
    char c;
    while (::read(child_.stdout_pipe().get(), &c, 1) == 1 && c != '\n') out += c;
    auto line = nlohmann::json::parse(out);
    return line.at("opened").get<std::size_t>();
  }

 private:
  platform::ChildProcess child_;
};

class CrowdedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = dir_.path() / "shared";
    fs::create_directories(shared_);
    write_file(shared_ / "clip.bin", std::string(3 * 1024 * 1024, 'c'));
    write_file(shared_ / "notes.txt", "the user's notes\n");
    fetcher_ = dir_.path() / "fetcher";
  }

  std::vector<std::string> serve_args(const std::string& name) {
    return {"serve", shared_.string(), "--store", (dir_.path() / ("server-" + name)).string(), "--allow",
            node_id(fetcher_)};
  }

  void expect_allowed_fetch(const std::string& ticket, const std::string& name) {
    const fs::path dest = dir_.path() / ("dest-" + name);
    auto run = run_fetch(ticket, fetcher_, dest);
    ASSERT_TRUE(run.success) << run.error();
    EXPECT_EQ(tree(dest), tree(shared_));
  }

  TempDir dir_;
  fs::path shared_;
  fs::path fetcher_;
};

// However many connections wait in their handshake, the server's threads stay those it started
// with, and the sockets it holds for them stay few.
TEST_F(CrowdedServer, ConnectionsThatNeverFinishTheirHandshakeCostNoThreadAndFewSockets) {
  // Beyond what the server keeps waiting at once, with room for the fetch's own links and files.
  constexpr std::size_t most_held_sockets = 64 + 16;
  struct Case {
    const char* mode;
    std::size_t count;
  } cases[] = {{"idle", 600}, {"half", 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ServingProcess server(engine_tool(), serve_args(c.mode));
    // A fetch first, so that every thread the server starts on its own has started.
    expect_allowed_fetch(server.ticket, std::string(c.mode) + "-first");
    const auto threads = status_field(server.pid(), "Threads");
    const auto descriptors = open_descriptors(server.pid());
    PeakDescriptors held(server.pid());
    Crowd crowd(c.mode, server.ticket, c.count);
    ASSERT_EQ(crowd.wait_opened(), c.count);
    // The fetch's connection queues behind the whole crowd, so the server has taken every one
    // by the time the fetch is served.
    expect_allowed_fetch(server.ticket, c.mode);
    const auto threads_after = status_field(server.pid(), "Threads");
    EXPECT_LE(threads_after, threads);
    EXPECT_LE(held.peak(), descriptors + most_held_sockets) << descriptors << " descriptors before the crowd";
    std::cout << c.mode << " x" << c.count << ": threads " << threads << " -> " << threads_after
              << ", descriptors " << descriptors << " -> at most " << held.peak() << "\n";
  }
}

// Peers on nobody's list that announce the largest frame and send nearly all of it: the server
// refuses them and keeps none of it, whatever they send after the handshake.
TEST_F(CrowdedServer, StrangersAnnouncingTheLargestFramesGetNoMemory) {
  constexpr std::size_t strangers = 100;
  // Each would cost four megabytes if its frame were kept: a hundred would be 400 MiB.
  constexpr std::uint64_t most_extra_kib = 64 * 1024;
  ServingProcess server(engine_tool(), serve_args("strangers"));
  const auto peak = status_field(server.pid(), "VmHWM");
  Crowd crowd("stranger", server.ticket, strangers);
  auto fetch = start_fetch(server.ticket, fetcher_, dir_.path() / "dest-strangers");
  ASSERT_EQ(crowd.wait_opened(), strangers);
  auto run = fetch.finish();
  ASSERT_TRUE(run.success) << run.error();
  EXPECT_EQ(tree(dir_.path() / "dest-strangers"), tree(shared_));
  const auto peak_after = status_field(server.pid(), "VmHWM");
  EXPECT_LE(peak_after, peak + most_extra_kib) << "peak resident " << peak_after << " kB, " << peak << " before";
  std::size_t refused = 0;
  for (const auto& line : server.lines()) refused += line.contains("refusal");
  EXPECT_GE(refused, 1u) << "the strangers were never refused";
  std::cout << "strangers x" << strangers << ": peak resident " << peak << " -> " << peak_after << " kB, "
            << refused << " refusals\n";
}

// A server out of descriptors neither spins nor stays deaf: the crowd's waiting handshakes give
// theirs back and the allowed fetch gets in.
TEST_F(CrowdedServer, RunningOutOfDescriptorsStillLetsTheAllowedPeerIn) {
  constexpr std::size_t crowd_size = 300;
  ServingProcess server(engine_tool(), serve_args("descriptors"));
  // A fetch first, so that every thread the server starts on its own has started.
  expect_allowed_fetch(server.ticket, "descriptors-first");
  const auto descriptors = open_descriptors(server.pid());
  // Room for a few dozen connections, far fewer than the crowd.
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = descriptors + 32;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  const auto threads = status_field(server.pid(), "Threads");
  Crowd crowd("idle", server.ticket, crowd_size);
  ASSERT_EQ(crowd.wait_opened(), crowd_size);
  const auto ticks = cpu_ticks(server.pid());
  expect_allowed_fetch(server.ticket, "descriptors");
  EXPECT_LE(status_field(server.pid(), "Threads"), threads);
  std::cout << "descriptor limit " << limit.rlim_cur << ", crowd x" << crowd_size << ": server cpu ticks during fetch "
            << cpu_ticks(server.pid()) - ticks << "\n";
}

}  // namespace
}  // namespace montaro::test
