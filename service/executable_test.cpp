// The montaro-service program itself: its first line, its console codes, HTTPS, and how it ends.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "service/test_client.hpp"

// Runs the built service as a separate process and judges it from outside: by its stdout, its
// replies, the files in its data folder and its exit status. Child starts the program with this
// process's environment and its stdout on a pipe. The first line it prints gives port_of() the
// port to call, and waiting for that line also holds a test back until the service listens. Port 0
// lets the system pick a free port. Tests of a refused start wait for the exit status instead.
extern char** environ;

namespace montaro::service::test {
namespace {

using nlohmann::json;

// A child process with its stdout on a pipe; killed and reaped if the test ends early.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child in the order added: the pipe's write end must become stdout before
    // both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which the constructor holds by value, so they
    // stay valid until the spawn is done.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept its own copy of the write end, line() would never see the end of the
    // output after the child has ended.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    // Skipped once end_with() has reaped the child: the system may have given its pid to another
    // process by then. SIGKILL can't be caught, so the wait doesn't hang on a stubborn child.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // Two copies would kill the same process and close the same stream twice.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its stdout without the line break; empty at the end.
  std::string line() {
    std::string text;
    // Blocks until a character or the end arrives. An empty line gives the same empty text as the
    // end does.
    int c;
    while ((c = fgetc(out_)) != EOF && c != '\n') text += static_cast<char>(c);
    return text;
  }

  pid_t pid() const { return pid_; }

  // Sends the signal and answers the exit status.
  int end_with(int signal) {
    // Signal 0 delivers nothing. Tests that have already waited for the child pass it just to have
    // pid_ cleared below; both calls then fail and the status stays 0.
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::string service_program() { return (montaro::test::build_dir() / "montaro-service").string(); }

std::uint16_t port_of(const std::string& line) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")))
      << line;
  return match.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(ServiceProgram, PrintsItsAddressAndCodesAndEndsOnSigterm) {
  montaro::test::TempDir dir;
  Child child({service_program(), "--data", (dir / "data").string(), "--port", "0"});
  std::uint16_t port = port_of(child.line());
  ASSERT_NE(port, 0);
  EXPECT_EQ(http_call(port, {"GET", "/v1/health"}).json(),
            (json{{"ok", true}, {"api_version", 1}}));

  HttpReply started =
      http_call(port, {"POST", "/v1/auth/start", json{{"email", "ann@example.com"}}.dump()});
  ASSERT_EQ(started.status, 200u);
  std::string printed = child.line();
  EXPECT_TRUE(std::regex_match(printed, std::regex(R"(code for ann@example\.com: \d{6})")))
      << printed;
  // The printed line ends in the six digits, and the outbox file must hold the same code.
  EXPECT_EQ(last_code(dir / "data" / k_outbox_file, "ann@example.com"),
            printed.substr(printed.size() - 6));

  int status = child.end_with(SIGTERM);
  // A process killed by the signal itself would not count as exited, so this asks for an orderly
  // end with status 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServiceProgram, ACodeLifetimeOfNoSecondsExpiresEveryCode) {
  montaro::test::TempDir dir;
  Child child({service_program(), "--data", (dir / "data").string(), "--port", "0",
               "--code-lifetime", "0"});
  std::uint16_t port = port_of(child.line());
  ASSERT_NE(port, 0);
  HttpReply started =
      http_call(port, {"POST", "/v1/auth/start", json{{"email", "ann@example.com"}}.dump()});
  EXPECT_EQ(started.json(), (json{{"expires_in_secs", 0}}));
  // The code is the right one, read from the outbox, so only its age can be the reason for the
  // refusal.
  json body{{"email", "ann@example.com"},
            {"code", last_code(dir / "data" / k_outbox_file, "ann@example.com")},
            {"device_name", "PC"},
            {"endpoint_id", std::string(64, 'a')}};
  HttpReply expired = http_call(port, {"POST", "/v1/auth/verify", body.dump()});
  EXPECT_EQ(expired.json()["code"], "code_expired");
  child.end_with(SIGTERM);
}

TEST(ServiceProgram, RecordsRequestsWhenAsked) {
  montaro::test::TempDir dir;
  Child child({service_program(), "--data", (dir / "data").string(), "--port", "0",
               "--record-requests"});
  std::uint16_t port = port_of(child.line());
  ASSERT_NE(port, 0);
  ASSERT_EQ(http_call(port, {"GET", "/v1/health?probe=1"}).status, 200u);
  // The program has ended before its record is read, so nothing more can be added to it.
  child.end_with(SIGTERM);
  // Equality with the whole file shows one line for the one request, with the query kept in the
  // target and the keys in alphabetical order.
  EXPECT_EQ(montaro::test::read_file(dir / "data" / k_request_file),
            R"({"bearer":false,"body":"","method":"GET","target":"/v1/health?probe=1"})"
            "\n");
}

TEST(ServiceProgram, PlaysAServiceWithoutTheReviewListingWhenAsked) {
  for (bool without : {false, true}) {
    SCOPED_TRACE(without);
    montaro::test::TempDir dir;
    std::vector<std::string> args{service_program(), "--data", (dir / "data").string(), "--port",
                                  "0"};
    if (without) args.emplace_back("--without-review-listing");
    Child child(args);
    std::uint16_t port = port_of(child.line());
    ASSERT_NE(port, 0);
    // Without a session: a service that has the listing asks for one, one without it has none.
    HttpReply reply = http_call(port, {"GET", "/v1/workspaces/1/reviews"});
    EXPECT_EQ(reply.status, without ? 404u : 401u);
    EXPECT_EQ(reply.content_type, without ? "text/plain" : "application/json");
    // The neighbouring listing still asks for a session, so the option takes away just the one
    // route.
    EXPECT_EQ(http_call(port, {"GET", "/v1/workspaces/1/transcripts"}).status, 401u);
    child.end_with(SIGTERM);
  }
}

TEST(ServiceProgram, ServesHttpsGivenACertificateAndItsKeyAndRefusesAnythingLess) {
  montaro::test::TempDir dir;
  auto certs = montaro::test::make_test_certificates(dir / "certificates");
  {
    Child child({service_program(), "--data", (dir / "data").string(), "--port", "0", "--tls-cert",
                 certs.cert.string(), "--tls-key", certs.key.string()});
    std::uint16_t port = port_of(child.line());
    ASSERT_NE(port, 0);
    EXPECT_EQ(https_call(port, certs.ca, {"GET", "/v1/health"}).json(), (json{{"ok", true}, {"api_version", 1}}));
    // Status 0 stands for no HTTP reply: the port that speaks HTTPS doesn't answer plain HTTP as
    // well.
    EXPECT_EQ(http_call(port, {"GET", "/v1/health"}).status, 0u);
    child.end_with(SIGTERM);
  }
  const std::string cert = certs.cert.string();
  const std::string key = certs.key.string();
  // Half a pair, a certificate with another key file, a file that doesn't exist, and a key given
  // in the certificate's place.
  for (std::vector<std::string> tls : {std::vector<std::string>{"--tls-cert", cert},
                                       {"--tls-key", key},
                                       {"--tls-cert", cert, "--tls-key", certs.elsewhere_key.string()},
                                       {"--tls-cert", (dir / "none.pem").string(), "--tls-key", key},
                                       {"--tls-cert", key, "--tls-key", key}}) {
    std::vector<std::string> args{service_program(), "--data", (dir / "data").string(), "--port", "0"};
    args.insert(args.end(), tls.begin(), tls.end());
    Child child(args);
    int status = 0;
    waitpid(child.pid(), &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Unusable TLS settings end with 1, a lone option of the pair included; the bad arguments in
    // the next test end with 2.
    EXPECT_EQ(WEXITSTATUS(status), 1) << tls.back();
    child.end_with(0);
  }
}

TEST(ServiceProgram, RefusesBadArguments) {
  // Covers a missing --data, options without their value, an unknown option, a negative lifetime,
  // and ports that are above 65535 or not wholly digits.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "0"},
                                        {"--data"},
                                        {"--data", "x", "--port", "70000"},
                                        {"--data", "x", "--port", "12a"},
                                        {"--data", "x", "--bogus"},
                                        {"--data", "x", "--code-lifetime", "-1"},
                                        {"--data", "x", "--code-lifetime"}}) {
    args.insert(args.begin(), service_program());
    Child child(args);
    int status = 0;
    waitpid(child.pid(), &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    child.end_with(0);
  }
}

// For a process that isn't this one's child and so can't be waited for. Signal 0 only asks whether
// the pid exists.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // Reparented and dead but not yet reaped counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads like "123 (name) Z 1". The name may itself hold a parenthesis, so the last one
  // is taken, and the state letter stands two places after it. If the file has vanished meanwhile,
  // the text is empty and this says false; the next poll settles it.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ServiceProgram, EndsWhenItsParentEnds) {
  montaro::test::TempDir dir;
  // A shell starts the service and reports its pid; the shell is then killed outright.
  Child shell({"/bin/sh", "-c", "\"$0\" --data \"$1\" --port 0 > \"$2\" & echo $!; wait",
               service_program(), (dir / "data").string(), (dir / "out").string()});
  // The service's own output goes to a file, so the shell's first line is the pid from "echo $!".
  // The shell's "wait" keeps it alive as the parent.
  pid_t service = std::stoi(shell.line());
  ASSERT_TRUE(montaro::test::wait_for([&] {
    return std::filesystem::exists(dir / "out") &&
           montaro::test::read_file(dir / "out").find("listening on") != std::string::npos;
  }));
  // SIGKILL leaves the shell no chance to pass anything on, so the service has to notice the loss
  // by itself.
  shell.end_with(SIGKILL);
  EXPECT_TRUE(montaro::test::wait_for([&] { return gone(service); }));
  // If the expectation failed, the service is still running and would outlive the test.
  if (!gone(service)) kill(service, SIGKILL);
}

}  // namespace
}  // namespace montaro::service::test
