#include "tests/support/stand_in_service.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/server/api.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

namespace {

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
  const auto colon = reply->body.find(':');
  if (colon == std::string::npos) return -1;
  return std::atoi(reply->body.c_str() + colon + 1);
}

}  // namespace

StandInService::StandInService(std::filesystem::path data_dir, std::vector<std::string> extra_args,
                               std::optional<std::filesystem::path> program)
    : data_dir_(std::move(data_dir)) {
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

void StandInService::stop() {
  if (child_) {
    (void)child_->kill();
    (void)child_->wait();
    child_.reset();
  }
}

}  // namespace montaro::test
