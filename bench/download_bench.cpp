// A whole download between two running programs, beside `cp -r` + `sync` of the same data on the
// same disk in the same run: one large file and many small files. PC A shares both folders with a
// workspace, PC B joins it and downloads each folder through the page's own commands; the time
// runs from `start_pull` until the download's row is "done" (every file checked against its
// SHA-256) and a `sync` after it. Both programs and the stand-in service run as processes of their
// own on loopback, each program with its own home and profile.
// Sizes: MONTARO_BENCH_LARGE_MIB (2048), MONTARO_BENCH_SMALL_FILES (20000),
// MONTARO_BENCH_SMALL_KIB (4). Data goes to a temporary folder (MONTARO_BENCH_DIR or the system's)
// and is removed at the end. A download that has not finished after MONTARO_BENCH_TIMEOUT_SECS
// (by default 60 s plus 50 times its cp+sync) ends the run with its row.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using namespace montaro::bench;
using namespace std::chrono_literals;

namespace {

using test::at;
using test::int_at;
using test::integer;
using test::row_with;
using test::text_at;
using Failed = test::ProgramsFailed;
using Pc = test::ProgramPc;
using Shared = test::SharedFolder;

std::string jq(std::string_view text) { return json::quote(text); }

Shared to_share(std::string what, fs::path folder, std::uint64_t files, std::uint64_t bytes) {
  Shared s;
  s.what = std::move(what);
  s.folder = std::move(folder);
  s.files = files;
  s.bytes = bytes;
  return s;
}

double number_at(const json::Value& object, std::string_view key) {
  const json::Value& v = at(object, key);
  if (v.kind() == json::Value::Kind::floating) return v.as_float();
  return static_cast<double>(int_at(object, key));
}

// Sets every file's time back past the share's settle time, so the first publish takes them all.
void age_files(const fs::path& root) {
  const auto then = fs::file_time_type::clock::now() - 1h;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) fs::last_write_time(item.path(), then);
}

// Files and bytes under a folder, leaving out the download's own working folders.
std::pair<std::uint64_t, std::uint64_t> tally(const fs::path& root) {
  std::uint64_t files = 0, bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".montaro-partial" || name == ".montaro-previous")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    files += 1;
    bytes += it->file_size();
  }
  return {files, bytes};
}

struct Download {
  double secs = 0;  // start_pull to "done", and the sync after
  // Seen first as other than queued (the start wakes the worker), and as done.
  double started = 0;
  double done = 0;
  json::Value row;
  // When the fetch's events were seen (to the 50 ms of a look): where its time went.
  double connected = 0, planned = 0, transferred = 0, exported = 0, verified = 0;
};

// Notes when each of the fetch's events first shows in what the events stream brought; the last
// progress before the files are placed ends the transfer.
void stamp_events(std::string& seen, Download& out, double now) {
  const auto has = [&](std::string_view name) {
    return seen.find("\"event\":\"" + std::string(name) + "\"") != std::string::npos;
  };
  for (auto [name, at] : {std::pair{"connected", &out.connected},
                          {"planned", &out.planned},
                          {"exported", &out.exported},
                          {"verified", &out.verified}})
    if (*at == 0 && has(name)) *at = now;
  if (out.exported == 0 && has("progress")) out.transferred = now;
  if (out.exported != 0 && out.transferred == 0) out.transferred = out.exported;
  // A name cut in two by one look is whole in the next.
  if (seen.size() > 64) seen.erase(0, seen.size() - 64);
}

// B downloads the shared folder into its downloads folder, and the whole of it arrived.
Download download(Pc& b, std::int64_t workspace, const Shared& s, std::chrono::seconds deadline) {
  const std::string place_args =
      "\"workspace\":" + std::to_string(workspace) + ",\"docId\":" + jq(s.doc_id);
  const std::string dest = b.call("download_target", "{" + place_args + "}").as_string();
  (void)b.take_events();
  const auto start = Clock::now();
  const json::Value id = b.call("start_pull", "{\"dest\":" + jq(dest) + "," + place_args + "}");
  Download out;
  std::string seen;
  std::string status = "not listed", last = "none";
  // Looked at every 50 ms: often enough for the time, seldom enough not to slow B down.
  while (true) {
    const json::Value list = b.call("list_pulls");
    seen += b.take_events();
    stamp_events(seen, out, seconds_since(start));
    if (const json::Value* row = row_with(list, "id", id)) {
      status = text_at(*row, "status");
      last = row->dump();
      if (status != "queued" && out.started == 0) out.started = seconds_since(start);
      if (status == "done") {
        out.done = seconds_since(start);
        out.row = *row;
        break;
      }
      // A failed attempt (waiting to retry, paused or failed) measures no fast path.
      if (status == "waiting" || status == "failed" || status == "paused")
        throw Failed("the download of " + s.what + " went " + status + ": " + last);
    }
    if (Clock::now() - start > deadline) {
      throw Failed("timed out: the download of " + s.what + " was not done " +
                   std::to_string(deadline.count()) + " s after start_pull; its row is still " +
                   status + ": " + last);
    }
    ::usleep(50'000);
  }
  ::sync();
  out.secs = seconds_since(start);

  const auto [files, bytes] = tally(dest);
  if (files != s.files || bytes != s.bytes) {
    throw Failed("the download of " + s.what + " placed " + std::to_string(files) + " files of " +
                 std::to_string(bytes) + " bytes in " + dest + ", not " + std::to_string(s.files) +
                 " of " + std::to_string(s.bytes));
  }
  if (!at(out.row, "verifiedOk").as_bool())
    throw Failed("the download of " + s.what + " is not verified: " + out.row.dump());
  // What the download's background clean-up still removes may vanish under us.
  std::error_code ignored;
  fs::remove_all(dest, ignored);
  return out;
}

void report(const Shared& s, const Download& d, double cp_secs) {
  const double mb = static_cast<double>(s.bytes) / 1e6;
  const double secs = std::max(d.secs, 1e-9);
  const double cp = std::max(cp_secs, 1e-9);
  std::printf(
      "%-6s download %7.2f s %8.1f MB/s %8.0f files/s | cp+sync %7.2f s %8.1f MB/s %8.0f files/s | "
      "ratio %.2f\n",
      s.what.c_str(), d.secs, mb / secs, static_cast<double>(s.files) / secs, cp_secs, mb / cp,
      static_cast<double>(s.files) / cp, cp / secs);
  const json::Value& route = at(d.row, "route");
  std::printf("%-6s   queued %.2f s, running %.2f s, sync %.2f s\n", "", d.started,
              d.done - d.started, d.secs - d.done);
  // Flush: from the check to the row's "done" and the `sync` after it.
  std::printf(
      "%-6s   connect %.2f s, catalog %.2f s, transfer %.2f s, place %.2f s, verify %.2f s, "
      "flush %.2f s (each to 50 ms)\n",
      "", d.connected, d.planned - d.connected, d.transferred - d.planned,
      d.exported - d.transferred, d.verified - d.exported, d.secs - d.verified);
  std::printf("%-6s   its row: payloadBytes %lld, secs %.2f, route %s, verifiedOk %s\n", "",
              static_cast<long long>(int_at(d.row, "payloadBytes")), number_at(d.row, "secs"),
              route.is_string() ? route.as_string().c_str() : "null",
              at(d.row, "verifiedOk").as_bool() ? "true" : "false");
  std::fflush(stdout);
}

int run() {
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  const std::uint64_t timeout_secs = env_number("MONTARO_BENCH_TIMEOUT_SECS", 0);
  // Peers reach each other's engine on loopback only.
  ::setenv("MONTARO_ENGINE_LISTEN", "127.0.0.1:0", 0);

  BenchDir dir("download-bench");
  const Fixture fixture = write_fixture(dir.path(), large_mib, small_files, small_kib);
  age_files(dir.path());
  std::vector<Shared> shared{
      to_share("large", fixture.large, 1, large_mib << 20),
      to_share("small", fixture.small, small_files, small_files * (small_kib << 10))};

  test::StandInService service(dir.path() / "service", {}, fs::path(MONTARO_SERVICE_PROGRAM));
  Pc a("A", MONTARO_APP_PROGRAM, dir.path() / "a", service);
  Pc b("B", MONTARO_APP_PROGRAM, dir.path() / "b", service);
  a.sign_in(service, "a@example.com");
  b.sign_in(service, "b@example.com");

  const std::int64_t workspace = test::workspace_of_two(a, b, "Bench");
  test::share_and_wait(a, b, workspace, shared);
  b.open_events();
  fs::create_directories(dir.path() / "downloads");
  b.call("set_downloads_folder", "{\"path\":" + jq((dir.path() / "downloads").string()) + "}");

  std::printf("download: %llu MiB file, %llu files of %llu KiB, through two running programs\n",
              static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files),
              static_cast<unsigned long long>(small_kib));
  std::fflush(stdout);
  for (const Shared& s : shared) {
    const double cp = cp_and_sync(s.folder, dir.path() / ("cp-" + s.what));
    const auto deadline = std::chrono::seconds(
        timeout_secs > 0 ? timeout_secs : 60 + static_cast<std::uint64_t>(50 * cp));
    report(s, download(b, workspace, s, deadline), cp);
  }
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << "\n";
    return 1;
  }
}
