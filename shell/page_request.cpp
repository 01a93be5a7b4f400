/*
 * Turns the bytes of one HTTP request into a PageRequest, a Refusal to send back, or nothing when
 * the connection just ended. read_request bounds a Beast parser with hold_to_limits and feeds it,
 * passes parse errors to refusal_for, and hands a finished message to page_request. route_request
 * is a separate step that works from the method, target and secret alone. No state is kept between
 * calls.
 */
#include "shell/detail/page_request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <utility>

namespace montaro::shell::detail {

namespace http = boost::beast::http;

namespace {

std::string_view sv(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

// The limits bind what is parsed after they are set, so this goes before the first put.
void hold_to_limits(RequestParser& parser) {
  parser.header_limit(k_request_header_limit);
  parser.body_limit(k_request_body_limit);
}

// Gives the answer for a failed read, or none when the connection simply ended. `unread` must
// start at the first byte the parser has not consumed, as the header_limit case searches it.
std::optional<Refusal> refusal_for(const boost::system::error_code& error,
                                   const RequestParser& parser, std::string_view unread) {
  // Beast's HTTP errors share one category, so any of them serves for the comparison. The cast
  // below means something only after this check, as other categories reuse the same numbers.
  if (error.category() != http::make_error_code(http::error::need_more).category()) {
    return std::nullopt;  // the socket's own end: reset, timeout, closed
  }
  switch (static_cast<http::error>(error.value())) {
    case http::error::end_of_stream:
      return std::nullopt;
    case http::error::body_limit:
      return Refusal{413, "The request's body is larger than 1 MiB."};
    // A newline within the limit means the line ended and the headers ran over, so 431; a
    // 100,000-byte name has none there and gets 414.
    case http::error::header_limit: {
      // The start line is read once it is whole; until then only its length can be over.
      bool line_read = !parser.get().target().empty() ||
                       unread.substr(0, k_request_header_limit).find('\n') != unread.npos;
      if (!line_read) return Refusal{414, "The request's path is longer than 8 KiB."};
      return Refusal{431, "The request's headers are larger than 8 KiB."};
    }
    case http::error::partial_message:
      return Refusal{400, "The request ended before it was whole."};
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
      return Refusal{400,
                     "The request line is malformed; a space or control character in its path "
                     "must be percent-encoded."};
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_obs_fold:
      return Refusal{400, "A header of the request is malformed."};
    case http::error::bad_content_length:
      return Refusal{400, "The request's Content-Length is malformed."};
    case http::error::bad_transfer_encoding:
      return Refusal{400, "The request's Transfer-Encoding is malformed."};
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
      return Refusal{400, "The request's chunked body is malformed."};
    default:
      return Refusal{400, "The request is malformed."};
  }
}

std::variant<PageRequest, Refusal> page_request(HttpRequest&& request) {
  // A body comes whole or chunked; under any other coding it would be taken for none, and what
  // follows for the next request.
  auto codings = request.count(http::field::transfer_encoding);
  // Beast's chunked() is also true for "gzip, chunked", so the whole value is compared too,
  // ignoring case.
  if (codings > 1 || (codings == 1 && (!request.chunked() ||
                                       !boost::beast::iequals(
                                           request[http::field::transfer_encoding], "chunked")))) {
    return Refusal{400, "The request's Transfer-Encoding is not chunked."};
  }
  PageRequest out;
  switch (request.method()) {
    case http::verb::get:
      out.method = Method::get;
      break;
    case http::verb::head:
      out.method = Method::head;
      break;
    case http::verb::post:
      out.method = Method::post;
      break;
    default:
      out.method = Method::other;
      break;
  }
  out.target = std::string(sv(request.target()));
  out.origin = std::string(sv(request[http::field::origin]));
  out.window = std::string(sv(request["Montaro-Window"]));
  out.range = std::string(sv(request[http::field::range]));
  // operator[] yields the first Range header alone; the count is what tells a repeated one.
  out.range_headers = request.count(http::field::range);
  out.host = std::string(sv(request[http::field::host]));
  out.version = request.version();
  out.keep_alive = request.keep_alive();
  out.body = std::move(request.body());
  return out;
}

RequestRead read_request(std::string_view bytes) {
  RequestParser parser;
  hold_to_limits(parser);
  parser.eager(true);
  std::size_t used = 0;
  boost::system::error_code error;
  while (!parser.is_done()) {
    std::size_t taken = 0;
    if (used < bytes.size()) {
      taken = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
      used += taken;
    } else {
      error = http::error::need_more;
    }
    if (error == http::error::need_more) {
      // Nothing more will come: the peer's end is the request's end, or cuts it short. The
      // parser is never handed the same bytes again without more, as a live read never does:
      // a final chunk parsed twice trips an assertion inside it.
      error = {};
      // Empty input ends as end_of_stream, which refusal_for leaves unanswered. Once something was
      // parsed, put_eof judges it: 3 body bytes of a promised 10 give partial_message, and so a
      // 400.
      if (parser.got_some()) {
        parser.put_eof(error);
      } else {
        error = http::error::end_of_stream;
      }
      if (!error) break;
    }
    if (error) {
      auto refusal = refusal_for(error, parser, bytes.substr(used));
      if (refusal) return std::move(*refusal);
      return std::monostate{};
    }
  }
  auto request = page_request(parser.release());
  if (auto* refusal = std::get_if<Refusal>(&request)) return std::move(*refusal);
  return ReadRequest{std::move(std::get<PageRequest>(request)), used};
}

namespace {

// Differences are gathered over the full length instead of stopping at the first, so the loop's
// length does not show how many leading characters matched.
bool same_secret(std::string_view candidate, std::string_view secret) {
  if (candidate.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(candidate[i] ^ secret[i]);
  }
  return difference == 0;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

RequestRoute route_request(Method method, std::string_view target, std::string_view secret) {
  target = target.substr(0, target.find('?'));
  if (target.size() < 2 || target[0] != '/') return {};
  auto slash = target.find('/', 1);
  // For "/abc/x" the slash is at 4, so the 3 characters from offset 1 are compared. They are taken
  // as sent: a percent-encoded spelling of the secret does not match.
  if (!same_secret(target.substr(1, slash == target.npos ? target.npos : slash - 1), secret)) {
    return {};
  }
  if (slash == target.npos) return {Route::add_slash, {}};
  // A media id is compared as sent: decoding would give one file several spellings.
  constexpr std::string_view media = "/media/";
  if (starts_with(target.substr(slash), media)) {
    if (method != Method::get && method != Method::head) return {Route::wrong_method, {}};
    auto id = target.substr(slash + media.size());
    // "//AbC" loses its two slashes. When nothing but slashes is left the search gives npos, and
    // the min turns that into an empty id.
    id.remove_prefix(std::min(id.find_first_not_of('/'), id.size()));
    return {Route::media, std::string(id)};
  }
  // Decoding falls between the media check and the others, so "/%6dedia/id" ends as a page path
  // while "/%69pc/x" is a command.
  std::string path = percent_decode(target.substr(slash));

  constexpr std::string_view ipc = "/ipc/";
  if (starts_with(path, ipc)) {
    if (method != Method::post) return {Route::wrong_method, {}};
    return {Route::command, path.substr(ipc.size())};
  }
  if (method != Method::get && method != Method::head) return {Route::wrong_method, {}};
  if (path == "/events") return {Route::events, {}};
  constexpr std::string_view thumb = "/thumb/";
  if (starts_with(path, thumb)) return {Route::thumb, path.substr(thumb.size())};
  return {Route::page, std::move(path)};
}

}  // namespace montaro::shell::detail
