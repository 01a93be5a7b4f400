// The dock of the running program, driven by the real curl as any local program or web page
// could drive it: hostile hosts, origins, links and bodies each get their refusal, every reply
// carries the dock's five headers in order, and the link's token reaches no log of the profile
// nor the program's output; a flood of idle connections keeps no real request out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "platform/process.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/obs_program_test.hpp"
#include "tests/support/program_database.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::jq;

constexpr const char* k_password = "pw-in-the-stand-in";
constexpr const char* k_refused = "Refused.";
constexpr const char* k_not_found =
    "Not found. Copy the link again from Montaro › Settings › Recording.";
constexpr const char* k_not_understood = "Montaro didn't understand that note.";
constexpr const char* k_too_large = "The request is too large.";

const std::vector<std::string> k_dock_headers = {"Content-Type", "Cache-Control",
                                                 "X-Content-Type-Options", "Referrer-Policy",
                                                 "Content-Security-Policy"};

struct CurlReply {
  int status = 0;
  std::vector<std::string> header_names;
  std::string head;  // the status line and headers as sent
  std::string body;
};

// curl's own output of one exchange (`-i`), split into its parts.
CurlReply read_curl_output(const std::string& output) {
  CurlReply reply;
  const std::size_t end = output.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = output.substr(0, end + 4);
  reply.body = output.substr(end + 4);
  std::smatch match;
  if (std::regex_search(reply.head, match, std::regex(R"(^HTTP/1\.1 (\d{3}) )"))) {
    reply.status = std::stoi(match[1]);
  }
  std::size_t at = reply.head.find("\r\n") + 2;
  while (at < end) {
    const std::size_t line_end = reply.head.find("\r\n", at);
    const std::string line = reply.head.substr(at, line_end - at);
    reply.header_names.push_back(line.substr(0, line.find(':')));
    at = line_end + 2;
  }
  return reply;
}

// One request by the real curl: argv only, the path sent as written.
CurlReply curl(const std::vector<std::string>& options, const std::string& url) {
  std::vector<std::string> arguments = {"-sS", "-i", "--path-as-is", "--max-time",
                                        "60",  "-H", "Expect:"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(url);
  auto child = platform::start_process({.program = "curl",
                                        .arguments = arguments,
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe});
  if (!child) {
    ADD_FAILURE() << child.error().full_text();
    return {};
  }
  auto output = platform::read_to_end(child->stdout_pipe().get());
  (void)child->wait();
  if (!output) {
    ADD_FAILURE() << output.error().full_text();
    return {};
  }
  return read_curl_output(*output);
}

bool curl_installed() {
  auto child = platform::start_process({.program = "curl",
                                        .arguments = {"--version"},
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::null,
                                        .error = platform::Stdio::null});
  if (!child) return false;
  auto ended = child->wait();
  return ended && ended->success();
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string many_values() {
  std::string values = "1";
  while (values.size() < 15000) values += ",1";
  return R"({"text":"a","moment":{"atMs":1},"x":[)" + values + "]}";
}

struct BadCase {
  std::string name;
  std::vector<std::string> options;  // curl's, before the URL
  std::string path;                  // after the port; {token} and {port} filled in
  int status;
  std::string body;  // empty for a HEAD, which has none
};

std::string filled(std::string text, const std::string& token, std::uint16_t port) {
  text = std::regex_replace(text, std::regex("\\{token\\}"), token);
  return std::regex_replace(text, std::regex("\\{port\\}"), std::to_string(port));
}

class DockRunningApp : public test::ObsProgramTest {
 protected:
  void SetUp() override {
    test::ObsProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!curl_installed()) GTEST_SKIP() << "curl is not installed";
  }
};

// The program's dock switched on at `port`, linked to the stand-in OBS; its link.
std::string dock_serving(test::RunningApp& app, test::ObsStandInProcess& obs, std::uint16_t port) {
  const test::Reply linked =
      app.ipc("set_obs", "{\"enabled\":true,\"port\":" + std::to_string(obs.port()) +
                             ",\"password\":" + jq(k_password) + "}");
  EXPECT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(obs.command("wait_identified 1"), json({{"ok", true}}));
  const test::Reply docked =
      app.ipc("set_dock", "{\"port\":" + std::to_string(port) + ",\"newLink\":false}");
  EXPECT_EQ(docked.status, 200) << docked.body;

  json status;
  if (!test::wait_for(
          [&] {
            status = json::parse(app.ipc("obs_status").body, nullptr, false);
            return status.is_object() && status["connected"] == true &&
                   status["dock"]["running"] == true && status["dock"]["port"] == port;
          },
          60s)) {
    ADD_FAILURE() << status.dump();
    return {};
  }
  return status["dock"]["url"].get<std::string>();
}

// The token of a dock link.
std::string token_of(const std::string& url) {
  std::smatch match;
  EXPECT_TRUE(
      std::regex_match(url, match, std::regex(R"(http://127\.0\.0\.1:\d+/t/([0-9a-f]{32})/)")))
      << url;
  return match.size() > 1 ? match[1].str() : std::string();
}

// Every file under `root` that holds the text, but those named.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text,
                                    const std::vector<fs::path>& but = {}) {
  std::vector<fs::path> holding;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (std::find(but.begin(), but.end(), entry.path()) != but.end()) continue;
    if (test::read_file(entry.path()).find(text) != std::string::npos)
      holding.push_back(entry.path());
  }
  return holding;
}

TEST_F(DockRunningApp, RefusesHostileRequestsWithTheDockHeadersAndKeepsTheTokenOutOfLogs) {
  test::ObsStandInProcess obs(*obs_program, k_password);
  test::RunningApp app(*program, dir.path(), "dev");
  // A port of the test's own, so that runs side by side never meet on the usual one.
  const std::uint16_t port = test::unused_port();
  const std::string url = dock_serving(app, obs, port);
  std::smatch match;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(std::regex_match(url, match, std::regex(base + "/t/([0-9a-f]{32})/"))) << url;
  const std::string token = match[1];
  const std::string other_token = std::string(32, token[0] == 'a' ? 'b' : 'a');

  const fs::path big_body = dir / "big-body";
  test::make_sparse_file(big_body, 10u << 20);
  const fs::path huge_json = dir / "huge.json";
  test::write_file(huge_json, many_values());
  const fs::path deep_json = dir / "deep.json";
  test::write_file(deep_json, R"({"text":"a","moment":)" + nested_arrays(2000) + "}");
  auto note = [](const std::string& body) {
    return std::vector<std::string>{"-H", "Content-Type: application/json", "--data-binary", body};
  };

  const std::vector<BadCase> cases = {
      {"wrong host", {"-H", "Host: example.com"}, "/t/{token}/api/state", 403, k_refused},
      {"missing host", {"-H", "Host:"}, "/t/{token}/api/state", 403, k_refused},
      {"host without its port", {"-H", "Host: 127.0.0.1"}, "/t/{token}/api/state", 403, k_refused},
      {"rebinding name",
       {"-H", "Host: dock.attacker.example:{port}"},
       "/t/{token}/",
       403,
       k_refused},
      {"rebinding name to loopback",
       {"-H", "Host: 127.0.0.1.nip.io:{port}"},
       "/t/{token}/",
       403,
       k_refused},
      {"foreign origin",
       {"-H", "Origin: http://evil.example"},
       "/t/{token}/api/state",
       403,
       k_refused},
      {"origin of another port",
       {"-H", "Origin: http://127.0.0.1:1"},
       "/t/{token}/undo",
       403,
       k_refused},
      {"null origin", {"-H", "Origin: null"}, "/t/{token}/api/state", 403, k_refused},
      {"refused before the path", {"-H", "Host: example.com"}, "/nothing/here", 403, k_refused},
      {"wrong token of the right length", {}, "/t/" + other_token + "/api/state", 404, k_not_found},
      {"token prefix", {}, "/t/" + token.substr(0, 16) + "/api/state", 404, k_not_found},
      {"token with more after it", {}, "/t/{token}0/api/state", 404, k_not_found},
      {"empty token", {}, "/t//", 404, k_not_found},
      {"no token", {}, "/api/state", 404, k_not_found},
      {"dot dot encoded", {}, "/t/{token}/%2e%2e/t/{token}/api/state", 404, k_not_found},
      {"dot dot", {}, "/t/{token}/../{token}/api/state", 404, k_not_found},
      {"dot dot before the token", {}, "/x/../t/{token}/api/state", 404, k_not_found},
      {"double slash", {}, "/t/{token}//api/state", 404, k_not_found},
      {"trailing slash", {}, "/t/{token}/api/state/", 404, k_not_found},
      {"encoded slash", {}, "/t/{token}/api%2fstate", 404, k_not_found},
      {"upper case", {}, "/T/{token}/API/STATE", 404, k_not_found},
      {"button zero", {}, "/t/{token}/do/0", 404, k_not_found},
      {"button past the last", {}, "/t/{token}/do/17", 404, k_not_found},
      {"POST to a GET route", {"-X", "POST"}, "/t/{token}/api/state", 404, k_not_found},
      {"GET to a POST route", {}, "/t/{token}/api/note", 404, k_not_found},
      {"HEAD", {"-I"}, "/t/{token}/", 404, ""},
      {"OPTIONS", {"-X", "OPTIONS"}, "/t/{token}/api/note", 404, k_not_found},
      {"10 MiB body",
       {"--data-binary", "@" + big_body.string()},
       "/t/{token}/api/note",
       413,
       k_too_large},
      {"head too large",
       {"-H", "X-Padding: " + std::string(9000, 'p')},
       "/t/{token}/api/state",
       413,
       k_too_large},
      {"deep JSON", note("@" + deep_json.string()), "/t/{token}/api/note", 409, k_not_understood},
      {"huge JSON", note("@" + huge_json.string()), "/t/{token}/api/note", 409, k_not_understood},
      {"an array", note("[]"), "/t/{token}/api/note", 409, k_not_understood},
      {"a string", note("\"note\""), "/t/{token}/api/note", 409, k_not_understood},
      {"text of the wrong type", note(R"({"text":5,"moment":{"atMs":1}})"), "/t/{token}/api/note",
       409, k_not_understood},
      {"no moment", note(R"({"text":"a"})"), "/t/{token}/api/note", 409, k_not_understood},
      {"negative moment", note(R"({"text":"a","moment":{"atMs":-1}})"), "/t/{token}/api/note", 409,
       k_not_understood},
      {"not JSON", note("text=a"), "/t/{token}/api/note", 409, k_not_understood},
      {"blank text", note(R"({"text":"  ","moment":{"file":"/v/a.mkv","atMs":1}})"),
       "/t/{token}/api/note", 409, "Type the note first."},
      {"moment of a file that is not a recording",
       note(R"({"text":"a","moment":{"file":")" + (dir / "notes.txt").string() +
            R"(","atMs":1000}})"),
       "/t/{token}/api/note", 409,
       "Not saved: that recording has ended. Type the note in Montaro instead."},
  };

  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.name);
    std::vector<std::string> options;
    for (const std::string& option : bad.options) options.push_back(filled(option, token, port));
    const CurlReply reply = curl(options, base + filled(bad.path, token, port));
    EXPECT_EQ(reply.status, bad.status) << reply.head;
    EXPECT_EQ(reply.body, bad.body);
    ASSERT_GE(reply.header_names.size(), k_dock_headers.size()) << reply.head;
    EXPECT_EQ(std::vector<std::string>(reply.header_names.begin(),
                                       reply.header_names.begin() + k_dock_headers.size()),
              k_dock_headers)
        << reply.head;
  }

  // None of them made a flag or a note.
  const json after = json::parse(app.ipc("obs_status").body, nullptr, false);
  EXPECT_EQ(after["dock"]["running"], true) << after.dump();
  const CurlReply state = curl({}, base + "/t/" + token + "/api/state");
  ASSERT_EQ(state.status, 200) << state.head;
  const json dock_state = json::parse(state.body, nullptr, false);
  EXPECT_EQ(dock_state["flags"], 0) << state.body;
  EXPECT_EQ(dock_state["recent"], json::array()) << state.body;

  // One whole reply, the clock's value put aside; the file's lines end in LF.
  std::string whole =
      std::regex_replace(state.head + state.body, std::regex(R"("now":\d{13})"), R"("now":0)");
  whole = std::regex_replace(whole, std::regex("\r\n"), "\n");
  EXPECT_EQ(whole, test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata" /
                                   "dock_state_reply.txt"));

  // The token is nowhere in the program's folders: its settings keep it protected, and its logs
  // show "/t/…/" in its place.
  const fs::path profile = test::dev_profile_database(dir.path()).parent_path();
  EXPECT_EQ(files_holding(dir.path(), token, {big_body, huge_json, deep_json}),
            std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(profile / "network.log"));
}

// This process's standard error into a file while it lives, for the children started meanwhile.
class StderrInto {
 public:
  explicit StderrInto(const fs::path& file) : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrInto() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrInto(const StderrInto&) = delete;
  StderrInto& operator=(const StderrInto&) = delete;

 private:
  int saved_;
};

// The desktop's opener fails as it does where there is no desktop to open a browser on, naming
// the link in its complaint; neither the program's output nor its logs get the link's token.
TEST_F(DockRunningApp, AFailingOpenerKeepsTheLinkOutOfTheProgramsOutput) {
  test::TempDir bin;
  const fs::path opener = bin / "xdg-open";
  test::write_file(opener,
                   "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0.seen\"\n"
                   "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                   "echo \"opening $1\"\nexit 3\n");
  fs::permissions(opener, fs::perms::owner_all);
  test::EnvGuard stand_in("MONTARO_OPEN_PROGRAM", opener.string());
  const fs::path output = bin / "program-stderr";
  std::optional<test::RunningApp> app;
  {
    StderrInto into(output);
    app.emplace(*program, dir.path(), "dev");
  }
  const json status = json::parse(app->ipc("obs_status").body, nullptr, false);
  ASSERT_TRUE(status.is_object());
  const std::string url = status["dock"]["url"].get<std::string>();
  const std::string token = token_of(url);
  ASSERT_FALSE(token.empty());

  const test::Reply opened = app->ipc("open_dock");
  // The page is told, with the link to open by hand.
  EXPECT_NE(opened.body.find("(code 3)"), std::string::npos) << opened.body;
  EXPECT_EQ(test::read_file(opener.string() + ".seen"), url);

  EXPECT_EQ(test::read_file(output).find(token), std::string::npos) << test::read_file(output);
  EXPECT_EQ(files_holding(dir.path(), token), std::vector<fs::path>{});
}

// Descriptors of this process for `count` sockets more than it holds now, raising its own limit
// up to the hard one.
bool room_for_sockets(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = count + 256;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A connection to 127.0.0.1:`port` that sends nothing; none when it can't be made.
base::UniqueFd idle_connection(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  // Only a net under a hang: a connect the dock's queue can't take fails.
  timeval limit{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// A local program opening connections and sending nothing keeps nobody from the dock: a real
// request is answered while all of them are still open.
TEST_F(DockRunningApp, AFloodOfIdleConnectionsLetsARealRequestThrough) {
  constexpr std::size_t k_flood = 2000;
  ASSERT_TRUE(room_for_sockets(k_flood)) << "this test needs " << k_flood << " more descriptors";
  test::ObsStandInProcess obs(*obs_program, k_password);
  test::RunningApp app(*program, dir.path(), "dev");
  const std::uint16_t port = test::unused_port();
  const std::string token = token_of(dock_serving(app, obs, port));
  ASSERT_FALSE(token.empty());

  std::vector<base::UniqueFd> flood;
  for (std::size_t i = 0; i < k_flood; ++i) {
    flood.push_back(idle_connection(port));
    ASSERT_TRUE(flood.back()) << "connection " << i << ": " << std::strerror(errno);
  }
  // curl's own limit is the only deadline: a request stuck behind the flood never gets in.
  const CurlReply state =
      curl({}, "http://127.0.0.1:" + std::to_string(port) + "/t/" + token + "/api/state");
  EXPECT_EQ(state.status, 200) << state.head;
  EXPECT_TRUE(json::parse(state.body, nullptr, false).is_object()) << state.body;
  flood.clear();
}

}  // namespace
}  // namespace montaro::e2e
