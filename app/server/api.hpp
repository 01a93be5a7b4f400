#pragma once
// The service session: the HTTP client, `ApiClient`, the request helper `api_send` with its error
// values (request_error.hpp) and its write subscribers.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/request_error.hpp"
#include "base/error.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::server {

// The address of the Montaro service, used outside development profiles.
inline constexpr std::string_view k_builtin_service_url = "https://api.montaro.app";

// --- the HTTP client
// ------------------------------------------------------------------------------

// Limits of an HTTP client. The product uses the defaults; tests shorten the time limit.
struct HttpSettings {
  // Name lookup, connecting, sending and reading the whole reply, across redirects.
  std::chrono::milliseconds whole_request_limit = std::chrono::seconds(20);
  int max_redirects = 10;
  // False: a 3xx reply is handed back as it came, never followed.
  bool follow_redirects = true;
  std::chrono::seconds idle_connection_limit = std::chrono::seconds(10);
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Certificates to trust in place of the system's store; only tests set it.
  std::optional<std::string> ca_file;
  // Every hop over TLS: a URL or a redirect to plain http fails ("Unsupported protocol").
  bool https_only = false;
};

// Opaque; safe for concurrent use, pools its connections.
class HttpClient;

// A new client with these settings. A failure of the platform's network or TLS set-up is a
// fault: the process panics with a message beginning "http client".
std::shared_ptr<HttpClient> build_http_client(const HttpSettings& settings = {});

enum class Method { get, post, put, delete_ };
std::string_view method_name(Method method);

// One exchange as the transport sees it.
struct HttpRequest {
  Method method = Method::get;
  std::string url;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
  std::optional<std::string> json_body;     // sent as application/json
  // Header lines sent as they are, in order, after Authorization ("Client-Id: x").
  std::vector<std::string> headers;
  // A body of another kind, sent with its Content-Type; not together with json_body.
  struct Body {
    std::string content_type;
    std::string bytes;
  };
  std::optional<Body> body;
  // Replaces the client's whole-request limit for this exchange only.
  std::optional<std::chrono::milliseconds> time_limit;
  // Asked about once a second while the exchange runs; true ends it as a failed connection, so
  // a long poll doesn't hold up quitting.
  std::function<bool()> abandon;
};

struct HttpReply {
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole (cut off, too large).
  std::optional<base::Error> body_error;
  std::string url;  // where the reply came from, after redirects
};

// Sends one request, following redirects unless the client's settings say not to. A failure to
// get any reply is the client's own one-line description of it ("Timeout was reached for url
// (...)"), addresses not yet redacted.
base::Expected<HttpReply, std::string> http_transfer(HttpClient& client,
                                                     const HttpRequest& request);

// `http_transfer` with its failures as the user sentence: the to get any reply is the user
// sentence: the two can't-reach sentences for a connect failure or time-out, else the first one
// with the client's description in parentheses, addresses redacted.
base::Result<HttpReply> http_exchange(HttpClient& client, const HttpRequest& request);

// "Montaro can't reach its server. Check this PC's internet connection; Montaro keeps trying."
base::Error unreachable_error();

// --- the session
// ----------------------------------------------------------------------------------

// Who hears that a request which may have changed something on the service has ended: every method
// but GET, whatever the outcome. Subscribed while the application is built, only read after.
class WriteSubscribers {
 public:
  void subscribe(std::function<void()> subscriber) {
    subscribers_.push_back(std::move(subscriber));
  }
  void notify() const {
    for (const auto& subscriber : subscribers_) subscriber();
  }

 private:
  std::vector<std::function<void()>> subscribers_;
};

// What a session of the application reaches beside the wire (session_services.hpp).
struct SessionServices;

struct ApiClient {
  std::string base_url;              // no trailing "/"; paths ("/v1/...") are appended as they are
  std::optional<std::string> token;  // the session token, absent before sign-in
  std::shared_ptr<HttpClient> http;  // copying a session never builds one
  // The application the session works for: its write subscribers, document-list cache and keys.
  // None for a bare session (a probe, a test of the wire), which tells no one of its writes.
  std::shared_ptr<SessionServices> app = nullptr;
};

// A bare session on a client of its own; every trailing "/" of the base is removed.
ApiClient new_api_client(std::string_view base, std::optional<std::string> token);
// A session of the application, on its client.
ApiClient new_api_client(std::shared_ptr<SessionServices> app, std::string_view base,
                         std::optional<std::string> token);

// The stored `server_url` in a development profile, else the built-in address. The stored value
// is not checked here.
std::string service_base_url(const std::optional<std::string>& profile,
                             const std::optional<std::string>& stored_url);

// The signed-in session: `new_api_client` on `service_base_url` with the stored session token,
// bare.
ApiClient session_client(const std::optional<std::string>& profile,
                         const std::optional<std::string>& stored_url,
                         std::optional<std::string> session_token);

// Percent-encodes one path segment (everything but A-Z a-z 0-9 - . _ ~ and the characters of
// `keep`), for the parts of a path that come from users or other PCs.
std::string path_segment(std::string_view text, std::string_view keep = {});

// --- replies
// --------------------------------------------------------------------------------------

// The body of every error reply of the service.
struct ApiError {
  std::string code;
  std::string message;
};
constexpr auto json_record(const ApiError*) {
  return json::record<ApiError>("ApiError", json::field("code", &ApiError::code),
                                json::field("message", &ApiError::message));
}

// The error reply's body as an `ApiError`, or the reason it is not one.
base::Result<ApiError> read_api_error(const HttpReply& reply);

// The error of a reply whose status is not 2xx: signed_out_error, totp_required_error,
// "totp_setup", the service's message, or "The server answered <status> <reason>." when the body
// is no `ApiError`; each with its RequestError where there is one.
base::Error error_from_reply(const HttpReply& reply);

// "error decoding response body for url (<url>)", caused by the reader's message.
base::Error decode_error(const std::string& url, const json::ReadError& cause);

// Tells the session's write subscribers when `method` is not a GET; every request ends with it.
void notify_after(const ApiClient& client, Method method);

namespace detail {

HttpRequest make_request(const ApiClient& client, Method method, std::string_view path,
                         std::optional<std::string> json_body);

// Whatever way the request ends, a write is told to the subscribers afterwards.
class NotifyAfter {
 public:
  NotifyAfter(const ApiClient& client, Method method) : client_(client), method_(method) {}
  ~NotifyAfter() { notify_after(client_, method_); }
  NotifyAfter(const NotifyAfter&) = delete;
  NotifyAfter& operator=(const NotifyAfter&) = delete;

 private:
  const ApiClient& client_;
  Method method_;
};

template <class T>
base::Result<T> decode_reply(HttpReply reply) {
  if (reply.status < 200 || reply.status > 299) return base::fail(error_from_reply(reply));
  if (reply.body_error) return base::fail(std::move(*reply.body_error));
  auto decoded = json::read_text<T>(reply.body);
  if (!decoded) return base::fail(decode_error(reply.url, decoded.error()));
  return std::move(decoded).value();
}

template <class T>
base::Result<T> api_request(const ApiClient& client, Method method, std::string_view path,
                            std::optional<std::string> json_body) {
  MONTARO_TRY(auto reply, http_exchange(*client.http,
                                        make_request(client, method, path, std::move(json_body))));
  return decode_reply<T>(std::move(reply));
}

}  // namespace detail

// One service call without a body; T is the reply record (json::Value for "any JSON").
template <class T>
base::Result<T> api_send(const ApiClient& client, Method method, std::string_view path) {
  detail::NotifyAfter notify(client, method);
  return detail::api_request<T>(client, method, path, std::nullopt);
}

// One service call with a body record, written as compact JSON in declaration order.
template <class T, class B>
base::Result<T> api_send(const ApiClient& client, Method method, std::string_view path,
                         const B& body) {
  detail::NotifyAfter notify(client, method);
  return detail::api_request<T>(client, method, path, json::to_json(body));
}

}  // namespace montaro::server
