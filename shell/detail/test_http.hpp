#pragma once
// A small blocking HTTP client for the shell's tests.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace montaro::shell::test_http {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

Response request(const std::string& host, std::uint16_t port, std::string_view method,
                 std::string_view target, std::string body = {},
                 std::map<std::string, std::string> headers = {});

// A "Montaro page: http://127.0.0.1:PORT/SECRET/" line split up.
struct PageUrl {
  std::uint16_t port = 0;
  std::string secret;
  std::string prefix() const { return "/" + secret + "/"; }
};
bool parse_page_line(const std::string& line, PageUrl& out);

}  // namespace montaro::shell::test_http
