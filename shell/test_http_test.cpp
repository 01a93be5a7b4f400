// The shell tests' HTTP client (it lives in a _test file so only the test executable has it).
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <regex>

#include "shell/detail/test_http.hpp"

namespace montaro::shell::test_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Sends one request over a fresh connection and waits for the whole response. Failures in connect,
// write and read are thrown, since no error code is passed. `host` must be a numeric address, as
// make_address resolves no names.
Response request(const std::string& host, std::uint16_t port, std::string_view method,
                 std::string_view target, std::string body,
                 std::map<std::string, std::string> headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port));
  http::request<http::string_body> req{
      http::string_to_verb(beast::string_view(method.data(), method.size())),
      beast::string_view(target.data(), target.size()), 11};
  req.set(http::field::host, host + ":" + std::to_string(port));
  // set replaces a field of the same name, so a caller's own Host wins over the one above.
  for (auto& [name, value] : headers) req.set(name, value);
  req.body() = std::move(body);
  // Sets the Content-Length from the body, so it must come after the body is in place.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  Response out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    std::string name(field.name_string());
    // Lower case lets tests look fields up by one spelling; the cast keeps negative values away
    // from tolower.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated field keeps its last value only.
    out.headers[name] = std::string(field.value());
  }
  out.body = std::move(res.body());
  beast::error_code ignored;
  // The response is complete by now, so a failed shutdown does not matter.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return out;
}

// Only a match of the whole line fills `out`; otherwise it is left as it was.
bool parse_page_line(const std::string& line, PageUrl& out) {
  static const std::regex form(
      R"(^Montaro page: http://127\.0\.0\.1:([0-9]{1,5})/([0-9a-f]{32})/$)");
  std::smatch match;
  if (!std::regex_match(line, match, form)) return false;
  out.port = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  out.secret = match[2].str();
  return true;
}

TEST(TestHttp, ParsesThePageLine) {
  PageUrl url;
  EXPECT_TRUE(parse_page_line(
      "Montaro page: http://127.0.0.1:4321/0123456789abcdef0123456789abcdef/", url));
  EXPECT_EQ(url.port, 4321);
  // The secret is 16 digits here, not 32; below it is right but the host differs.
  EXPECT_FALSE(parse_page_line("Montaro page: http://127.0.0.1:4321/0123456789abcdef/", url));
  EXPECT_FALSE(
      parse_page_line("Montaro page: http://0.0.0.0:4321/0123456789abcdef0123456789abcdef/", url));
}

}  // namespace montaro::shell::test_http
