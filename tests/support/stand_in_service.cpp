/*
 * Runs the service program as a child process, learns its port from the first line it prints, and
 * then follows it in two ways: HTTP requests to its /test/ paths hold and release requests, and
 * the files it writes in the data folder give the sign-in codes and received requests. The hold
 * calls build their URLs from the port, so they depend on the constructor having read that line.
 * The files are read afresh on each call, so an answer covers what the service has written so far.
 */
#include "tests/support/stand_in_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/server/api.hpp"
#include "base/percent.hpp"
#include "json/parse.hpp"
#include "service/request_log.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

namespace {

// A binary right in the build folder wins over the one in its `service` subfolder; the second path
// isn't checked here, so a missing program shows up when the process is started.
std::filesystem::path service_program() {
  std::filesystem::path beside = build_dir() / "montaro-service";
  return std::filesystem::exists(beside) ? beside : build_dir() / "service" / "montaro-service";
}

// The number of a reply of the hold switch, {"held":N} or {"released":N}; -1 without one.
int hold_count(const std::string& url, server::Method method) {
  server::HttpRequest request;
  request.method = method;
  request.url = url;
  if (method == server::Method::post) request.json_body = "{}";
  auto reply = server::http_exchange(*server::build_http_client(), request);
  if (!reply || reply->status != 200) return -1;
  // The number follows the first colon: {"held":3} leaves `3}`, and atoi stops at the brace and
  // gives 3.
  const auto colon = reply->body.find(':');
  if (colon == std::string::npos) return -1;
  return std::atoi(reply->body.c_str() + colon + 1);
}

}  // namespace

StandInService::StandInService(std::filesystem::path data_dir, std::vector<std::string> extra_args,
                               std::optional<std::filesystem::path> program)
    : data_dir_(std::move(data_dir)),
      https_(std::find(extra_args.begin(), extra_args.end(), "--tls-cert") != extra_args.end()) {
  // Port 0 lets the system pick a free port, so several services can run side by side.
  std::vector<std::string> args{"--data", data_dir_.string(), "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto child = platform::start_process({.program = program.value_or(service_program()).string(),
                                        .arguments = std::move(args),
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe});
  if (!child) throw std::runtime_error("montaro-service: " + child.error().full_text());
  child_.emplace(std::move(*child));
  // The first line is "listening on 127.0.0.1:PORT".
  std::string line;
  // Blocks until the service has printed a whole line. If the child ends first, the read returns 0
  // and the partial line goes into the exception below.
  char c = 0;
  while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  auto colon = line.rfind(':');
  if (line.rfind("listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    throw std::runtime_error("montaro-service said: " + line);
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

std::string StandInService::last_code(const std::string& email) const {
  std::ifstream in(data_dir_ / "outbox.log");
  std::string line, code;
  const std::string prefix = "code for " + email + ": ";
  while (std::getline(in, line)) {
    // Later lines overwrite earlier ones, so the newest code wins. Without a file or a matching
    // line the result stays empty.
    if (line.rfind(prefix, 0) == 0) code = line.substr(prefix.size());
  }
  return code;
}

int StandInService::held_requests() const {
  return hold_count(url() + "/test/held", server::Method::get);
}

int StandInService::release_held() const {
  return hold_count(url() + "/test/release", server::Method::post);
}

void StandInService::hold_path(const std::string& path) const {
  if (hold_count(url() + "/test/hold?path=" + base::percent_encode(path, "/:"),
                 server::Method::post) < 0) {
    throw std::runtime_error("the stand-in service took no hold path (no --hold-path?)");
  }
}

std::vector<ReceivedRequest> StandInService::received_requests() const {
  std::vector<ReceivedRequest> requests;
  std::ifstream in(data_dir_ / service::k_request_file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line still being written has no newline yet and waits for the next read.
  std::size_t start = 0;
  // For "A\nB" this parses A and leaves B alone, as no newline ends it yet.
  for (std::size_t end = all.find('\n'); end != std::string::npos;
       start = end + 1, end = all.find('\n', start)) {
    auto value = json::parse(std::string_view(all).substr(start, end - start));
    if (!value) throw std::runtime_error("montaro-service wrote a request line that won't read");
    // A field that is missing or not a string reads as empty instead of failing.
    auto text = [&](const char* key) {
      const json::Value* field = value->find(key);
      return field && field->is_string() ? field->as_string() : std::string();
    };
    requests.push_back({text("method"), text("target"), text("body")});
  }
  return requests;
}

void StandInService::stop() {
  if (child_) {
    (void)child_->kill();
    (void)child_->wait();
    // With the handle gone, a second stop() does nothing.
    child_.reset();
  }
}

std::vector<std::string> put_targets(const StandInService& service, std::string_view prefix,
                                     std::size_t from) {
  std::vector<std::string> targets;
  const std::vector<ReceivedRequest> received = service.received_requests();
  // Passing an earlier received_requests().size() as `from` skips what came before; a `from` past
  // the end gives an empty list.
  for (std::size_t i = from; i < received.size(); ++i) {
    if (received[i].method == "PUT" && received[i].target.starts_with(prefix))
      targets.push_back(received[i].target);
  }
  return targets;
}

}  // namespace montaro::test
