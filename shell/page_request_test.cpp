/*
 * Checks the path from request bytes to route with in-memory strings, so no socket is involved.
 * The small builders below make well-formed requests of a chosen size. One test reads requests
 * that must succeed, up to the limits, and another goes through a table of broken ones with the
 * exact status and text expected. The last two cover route_request and percent_decode by
 * themselves, again from tables.
 */
#include "shell/detail/page_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace montaro::shell::detail {
namespace {

// The length matters to the routing cases, which try 31 and 33 of the same letter to show that a
// near miss in length is turned away.
const std::string k_secret(32, 'a');
// Uses k_secret, so it must stay below it: constants in one file are initialised in the order they
// are written.
const std::string k_ipc = "/" + k_secret + "/ipc/";

// `headers` is pasted in as it is, so each header in it must end with its own \r\n. Content-Length
// is worked out from the body and must not be passed again.
std::string post(const std::string& target, const std::string& body,
                 const std::string& headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The number in each name keeps the headers distinct. A count of 64 with size 1000 gives over
// 64,000 bytes spread over many lines, while 1 with 64 * 1024 puts the excess in a single line.
std::string padding_headers(std::size_t count, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "X-Pad-" + std::to_string(i) + ": " + std::string(size, 'p') + "\r\n";
  }
  return out;
}

// Builds a body of `chunks` equal pieces and the closing zero-size chunk. A size of 65536 is
// written as "10000", since chunk sizes are hexadecimal; `size` must not be 0, as that would end
// the body at the first piece.
std::string chunked(std::size_t chunks, std::size_t size) {
  std::string out = "POST " + k_ipc + "app_info HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Room for 16 hex digits, the \r\n and the terminator, 19 characters in all for a 64-bit size.
  char head[32];
  std::snprintf(head, sizeof head, "%zx\r\n", size);
  for (std::size_t i = 0; i < chunks; ++i) out += head + std::string(size, 'b') + "\r\n";
  return out + "0\r\n\r\n";
}

TEST(PageRequest, ReadsARequestFromItsBytes) {
  std::string bytes = post(k_ipc + "app_info?x=1", R"({"a":1})",
                           "Origin: http://127.0.0.1:1\r\nMontaro-Window: review\r\n"
                           "Range: bytes=0-1\r\n");
  // A second request follows directly, so the size check below fails if the reader takes even one
  // byte too many.
  auto read = read_request(bytes + "GET / HTTP/1.1\r\n\r\n");
  auto* got = std::get_if<ReadRequest>(&read);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->size, bytes.size()) << "the next request is left in the buffer";
  EXPECT_EQ(got->request.method, Method::post);
  EXPECT_EQ(got->request.target, k_ipc + "app_info?x=1");
  EXPECT_EQ(got->request.origin, "http://127.0.0.1:1");
  EXPECT_EQ(got->request.window, "review");
  EXPECT_EQ(got->request.range, "bytes=0-1");
  EXPECT_EQ(got->request.body, R"({"a":1})");
  // Beast writes the version as major times ten plus minor, so HTTP/1.1 is 11.
  EXPECT_EQ(got->request.version, 11u);
  EXPECT_TRUE(got->request.keep_alive);

  // HTTP/1.0 closes the connection unless a header asks otherwise, so keep_alive must come out
  // false here with no Connection header sent.
  auto old = read_request("HEAD /x HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<ReadRequest>(old));
  EXPECT_EQ(std::get<ReadRequest>(old).request.method, Method::head);
  EXPECT_FALSE(std::get<ReadRequest>(old).request.keep_alive);

  // The limits hold the body at exactly 1 MiB and the request line at just under 8 KiB.
  auto full = read_request(post(k_ipc + "x", std::string(k_request_body_limit, 'b')));
  ASSERT_TRUE(std::holds_alternative<ReadRequest>(full));
  EXPECT_EQ(std::get<ReadRequest>(full).request.body.size(), k_request_body_limit);
  // 16 chunks of 65,536 bytes make 1,048,576, exactly the limit. The refusal table sends 17, so
  // the two cases together pin the boundary for chunked bodies.
  auto chunks = read_request(chunked(16, 64 * 1024));
  ASSERT_TRUE(std::holds_alternative<ReadRequest>(chunks));
  EXPECT_EQ(std::get<ReadRequest>(chunks).request.body.size(), k_request_body_limit);
  // With the 38 characters of k_ipc, the method, the version and the line ends, this comes to
  // 8,056 bytes, under the 8,192 of 8 KiB. Having no Content-Length, the POST is read as one with
  // an empty body.
  auto line = read_request("POST " + k_ipc + std::string(8000, 'n') + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(std::holds_alternative<ReadRequest>(line));

  // No bytes at all is neither a request nor an error to answer, so the third alternative is
  // expected.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read_request("")));
}

// Each row is one way to fail, and the texts are compared whole, so rewording a refusal means
// changing its rows too. Some rows differ in where they are caught: "gzip, chunked" parses and is
// turned down by page_request, while a doubled Transfer-Encoding already fails in the parser,
// hence the two different texts.
TEST(PageRequest, RefusesWhatItCannotRead) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the row without a method holds NUL bytes and
    // gives its length, 7, explicitly.
    std::string bytes;
    int status;
    std::string text;
  } cases[] = {
      {"a body over 1 MiB", post(k_ipc + "x", std::string(k_request_body_limit + 1, 'b')), 413,
       "The request's body is larger than 1 MiB."},
      {"only its length said", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413,
       "The request's body is larger than 1 MiB."},
      {"chunks over 1 MiB", chunked(17, 64 * 1024), 413,
       "The request's body is larger than 1 MiB."},
      {"a 100 KB command name", post(k_ipc + std::string(100'000, 'n'), "{}"), 414,
       "The request's path is longer than 8 KiB."},
      {"64 KB of headers", post(k_ipc + "x", "{}", padding_headers(64, 1000)), 431,
       "The request's headers are larger than 8 KiB."},
      {"one 64 KB header", post(k_ipc + "x", "{}", padding_headers(1, 64 * 1024)), 431,
       "The request's headers are larger than 8 KiB."},
      {"a space in the command name", post(k_ipc + "app info", "{}"), 400,
       "The request line is malformed; a space or control character in its path must be "
       "percent-encoded."},
      {"a control byte in the path", post(k_ipc + "app\x01info", "{}"), 400,
       "The request line is malformed; a space or control character in its path must be "
       "percent-encoded."},
      {"no method", std::string("\0\0\0\r\n\r\n", 7), 400,
       "The request line is malformed; a space or control character in its path must be "
       "percent-encoded."},
      {"a header without a colon", "GET / HTTP/1.1\r\nNonsense\r\n\r\n", 400,
       "A header of the request is malformed."},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400,
       "The request's Content-Length is malformed."},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       "The request's Content-Length is malformed."},
      {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", 400,
       "The request's Transfer-Encoding is not chunked."},
      {"chunked under another coding",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400,
       "The request's Transfer-Encoding is not chunked."},
      {"two codings",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400, "The request's Transfer-Encoding is malformed."},
      {"a coding beside a length",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       "The request's Transfer-Encoding is malformed."},
      {"a version past 1.1", "GET / HTTP/2.0\r\n\r\n", 400,
       "The request line is malformed; a space or control character in its path must be "
       "percent-encoded."},
      {"a chunk size that is no number",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400,
       "The request's chunked body is malformed."},
      {"a last chunk cut short after its size",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0)\r\n", 400,
       "The request ended before it was whole."},
      {"a body cut short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 400,
       "The request ended before it was whole."},
      {"headers cut short", "GET / HTTP/1.1\r\nHost: 127", 400,
       "The request ended before it was whole."},
  };
  for (const auto& c : cases) {
    auto read = read_request(c.bytes);
    auto* refusal = std::get_if<Refusal>(&read);
    // Must be an ASSERT: the lines below dereference the pointer, which is null if the request was
    // read after all.
    ASSERT_NE(refusal, nullptr) << c.what;
    EXPECT_EQ(refusal->status, c.status) << c.what;
    EXPECT_EQ(refusal->text, c.text) << c.what;
  }
}

// The first rows show that a wrong, missing, misplaced or percent-encoded secret gives not_found
// whatever follows it. The later ones show the order of checks: the query is dropped first, the
// bare secret asks for a slash, and a method is judged only once the kind of path is known.
TEST(PageRequest, RoutesUnderTheSecretOnly) {
  const std::string s = "/" + k_secret;
  const struct {
    Method method;
    std::string target;
    Route route;
    // Expected empty for routes that carry no path, so a rejected request is also checked for
    // leaking none of its target into the result.
    std::string path;
  } cases[] = {
      {Method::get, "/", Route::not_found, ""},
      {Method::get, "", Route::not_found, ""},
      {Method::get, "index.html", Route::not_found, ""},
      {Method::post, "/ipc/app_info", Route::not_found, ""},
      {Method::get, "/" + std::string(31, 'a') + "/", Route::not_found, ""},
      {Method::get, s + "a/", Route::not_found, ""},
      {Method::get, "/x" + s + "/", Route::not_found, ""},
      {Method::get, "/%61" + k_secret.substr(1) + "/", Route::not_found, ""},
      {Method::get, s, Route::add_slash, ""},
      {Method::get, s + "?q", Route::add_slash, ""},
      {Method::get, s + "/", Route::page, "/"},
      {Method::head, s + "/assets/main.js?v=2", Route::page, "/assets/main.js"},
      {Method::post, s + "/index.html", Route::wrong_method, ""},
      {Method::post, s + "/ipc/app_info", Route::command, "app_info"},
      {Method::post, s + "/ipc/shell%3Awindow.title", Route::command, "shell:window.title"},
      {Method::post, s + "/ipc/%ff%2", Route::command, "\xff%2"},
      {Method::post, s + "/ipc/", Route::command, ""},
      {Method::get, s + "/ipc/app_info", Route::wrong_method, ""},
      {Method::other, s + "/ipc/app_info", Route::wrong_method, ""},
      {Method::get, s + "/events", Route::events, ""},
      {Method::get, s + "/thumb/ab%20c", Route::thumb, "ab c"},
      {Method::get, s + "/media/id", Route::media, "id"},
      // A media id is read as sent: no decoding, no case folding; slashes before it don't count.
      {Method::head, s + "/media/%41b", Route::media, "%41b"},
      {Method::get, s + "/media/%2e%2e/x", Route::media, "%2e%2e/x"},
      {Method::get, s + "/media///AbC?t=1", Route::media, "AbC"},
      {Method::get, s + "/%6dedia/id", Route::page, "/media/id"},
      {Method::post, s + "/media/id", Route::wrong_method, ""},
      {Method::other, s + "/media/id", Route::wrong_method, ""},
  };
  for (const auto& c : cases) {
    auto route = route_request(c.method, c.target, k_secret);
    EXPECT_EQ(route.route, c.route) << c.target;
    EXPECT_EQ(route.path, c.path) << c.target;
  }
}

// Only a percent sign with two hex digits after it is decoded; anything else stays as written. In
// "%%41" the first sign is followed by "%4" and is kept, then "%41" becomes "A", giving "%A". The
// signed rows guard against a number parser that would accept "+1" or "-1".
TEST(PageRequest, PercentDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"%ff", "\xff"}, {"%00", std::string(1, '\0')},
      {"%", "%"},       {"%f", "%f"},         {"%fg", "%fg"},  {"%-1", "%-1"},
      {"%+1", "%+1"},   {"100%", "100%"},     {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace montaro::shell::detail
