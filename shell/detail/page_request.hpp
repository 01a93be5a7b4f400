#pragma once
// Reading one request to the loopback page host apart from its connection: the limits it holds
// to, the answer to a request it cannot read, and where a readable one goes. All of it works on
// bytes already in hand, so tests and a fuzzer can drive it from a buffer.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/percent.hpp"

namespace montaro::shell::detail {

// The request line and the headers each, and the body; a request over them is refused.
inline constexpr std::uint32_t k_request_header_limit = 8 * 1024;
inline constexpr std::uint64_t k_request_body_limit = 1024 * 1024;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the limits above on a parser made for one request.
void hold_to_limits(RequestParser& parser);

// The answer to a request the host will not serve as sent: its status and a text for the page,
// sent in the command channel's shape (one JSON string). The connection closes after it.
struct Refusal {
  int status = 400;
  std::string text;
};

// What a read that failed is answered with; none when nobody waits for an answer (the peer went
// away, or closed between requests). `unread` is what the parser left in the buffer.
std::optional<Refusal> refusal_for(const boost::system::error_code& error,
                                   const RequestParser& parser, std::string_view unread);

enum class Method { get, head, post, other };

struct PageRequest {
  Method method = Method::other;
  std::string target;             // as sent, query and all
  std::string origin;             // the Origin header; empty when there is none
  std::string window;             // the Montaro-Window header; empty when there is none
  std::string range;              // the Range header; empty when there is none
  std::size_t range_headers = 0;  // how many Range headers came
  std::string host;               // the Host header, as sent
  std::string body;
  unsigned version = 11;
  bool keep_alive = false;
};
// What the host reads of a request, or the refusal of one whose body it would misread.
std::variant<PageRequest, Refusal> page_request(HttpRequest&& request);

// The first request of `bytes`, read as a connection reads it when `bytes` is all the peer sent
// before it ended its side: the request and its size in bytes, the refusal, or none when
// nothing was sent.
struct ReadRequest {
  PageRequest request;
  std::size_t size = 0;
};
using RequestRead = std::variant<std::monostate, ReadRequest, Refusal>;
RequestRead read_request(std::string_view bytes);

enum class Route {
  not_found,     // no secret, or nothing under the path
  add_slash,     // the secret alone: on to "/SECRET/"
  wrong_method,  // 405
  command,       // `path` is the command's name
  events,        // the event stream
  thumb,         // `path` is what follows "/thumb/"
  media,         // `path` is the id after "/media/" and any more "/", not percent-decoded
  page,          // `path` is the page file's path, from "/"
};
struct RequestRoute {
  Route route = Route::not_found;
  std::string path;  // percent-decoded, but for media
};
// Where a request goes: "/SECRET/rest", nothing without the secret. The secret is compared in
// time that does not depend on where it differs.
RequestRoute route_request(Method method, std::string_view target, std::string_view secret);

// A '%' without two hex digits after it stays as it is: the page's files are looked up by name.
inline std::string percent_decode(std::string_view text) {
  return *base::percent_decode(text, base::BadEscape::as_text);
}

}  // namespace montaro::shell::detail
