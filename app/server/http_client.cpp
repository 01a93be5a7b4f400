// The HTTP client of the service session, on libcurl: HTTP/1.1 only, one whole-request time
// limit, reply bodies capped, and redirects followed here rather than by libcurl, so that the
// Authorization header goes only to the scheme, host and port of the URL first asked for.

#include <curl/curl.h>

#include <array>
#include <cassert>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/crash_log.hpp"
#include "app/runtime/runtime.hpp"
#include "app/server/api.hpp"
#include "app/server/detail/url.hpp"
#include "app/server/request_error.hpp"

namespace montaro::server {
namespace {

constexpr std::string_view k_cant_reach = "Montaro can't reach its server.";
constexpr std::string_view k_check_connection =
    "Check this PC's internet connection; Montaro keeps trying.";

base::Error unreachable_because(std::string_view description) {
  return base::Error(std::string(k_cant_reach) + " (" + base::redact_addresses(description) + ")",
                     RequestError::unreachable);
}

std::string for_url(std::string_view what, std::string_view url) {
  return std::string(what) + " for url (" + std::string(url) + ")";
}

// Failures that mean the server could not be reached at all.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ensure_curl_started() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (started != CURLE_OK) {
    runtime::panic(std::string("http client: libcurl did not start: ") +
                   curl_easy_strerror(started));
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// What one exchange on one URL brought back.
struct Hop {
  CURLcode code = CURLE_OK;
  long status = 0;
  bool headers_done = false;  // a final (non-1xx) status line and its headers arrived
  bool too_large = false;
  long block_status = 0;  // of the header block being read
  std::size_t max_body = 0;
  std::string body;
  std::optional<std::string> redirect_url;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  if (hop->body.size() + n > hop->max_body) {
    hop->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  hop->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandon = static_cast<const std::function<bool()>*>(user);
  return (*abandon)() ? 1 : 0;  // non-zero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 204 No Content": a 1xx block is followed by another status line.
    hop->headers_done = false;
    hop->block_status = 0;
    auto space = line.find(' ');
    for (std::size_t i = space == std::string_view::npos ? n : space + 1;
         i < n && line[i] >= '0' && line[i] <= '9' && hop->block_status < 1000; ++i) {
      hop->block_status = hop->block_status * 10 + (line[i] - '0');
    }
  } else if ((line == "\r\n" || line == "\n") && hop->block_status >= 200) {
    hop->headers_done = true;
  }
  return n;
}

}  // namespace

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings) : settings_(settings) {
    ensure_curl_started();
    share_ = curl_share_init();
    if (!share_) runtime::panic("http client: libcurl share handle could not be made");
    // Name lookups and TLS sessions are shared; connections stay with their easy handle, since
    // libcurl does not support one connection cache used by concurrent threads.
    bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) runtime::panic("http client: libcurl share handle could not be set up");
  }

  ~HttpClient() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
    curl_share_cleanup(share_);
  }

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }

  // An easy handle for one exchange, given back on destruction. The last one given back is the
  // next one taken, so calls in sequence reuse its open connection.
  class Lease {
   public:
    Lease(HttpClient& owner, CURL* handle) : owner_(owner), handle_(handle) {}
    ~Lease() {
      if (handle_) owner_.give_back(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

   private:
    HttpClient& owner_;
    CURL* handle_;
  };

  Lease lease() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return Lease(*this, handle);
      }
    }
    return Lease(*this, curl_easy_init());
  }

  CURLSH* share() const { return share_; }

 private:
  void give_back(CURL* handle) {
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpClient*>(user)->share_locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpClient*>(user)->share_locks_.at(static_cast<std::size_t>(data)).unlock();
  }

  HttpSettings settings_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CURLSH* share_ = nullptr;  // outlives every easy handle: they are cleaned up first
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;
};

base::Error unreachable_error() {
  return base::Error(std::string(k_cant_reach) + " " + std::string(k_check_connection),
                     RequestError::unreachable);
}

std::shared_ptr<HttpClient> build_http_client(const HttpSettings& settings) {
  return std::make_shared<HttpClient>(settings);
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::delete_:
      return "DELETE";
  }
  return "GET";
}

namespace {

struct HopRequest {
  Method method;
  const std::string& url;
  const std::optional<std::string>& bearer_token;
  const std::vector<std::string>& headers;
  const std::optional<HttpRequest::Body>& body;
  long time_limit_ms;
  const std::function<bool()>& abandon;
};

// Sets every option of one exchange on a handle fresh from reset.
CURLcode configure(CURL* h, CURLSH* share, const HttpSettings& settings, const HopRequest& r,
                   Hop& hop, HeaderList& headers) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_SHARE, share);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, settings.https_only ? "https" : "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_TIMEOUT_MS, r.time_limit_ms);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_connection_limit.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) set(CURLOPT_CAINFO, settings.ca_file->c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
  if (r.abandon) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&r.abandon)));
    set(CURLOPT_NOPROGRESS, 0L);
  }

  bool listed = append_header(headers, "Accept: */*") && append_header(headers, "Expect:");
  if (r.bearer_token) {
    listed = listed && append_header(headers, "Authorization: Bearer " + *r.bearer_token);
  }
  for (const auto& line : r.headers) listed = listed && append_header(headers, line);
  if (r.body) listed = listed && append_header(headers, "Content-Type: " + r.body->content_type);
  if (!listed) return CURLE_OUT_OF_MEMORY;
  set(CURLOPT_HTTPHEADER, headers.get());

  if (r.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->bytes.size()));
    set(CURLOPT_POSTFIELDS, r.body->bytes.c_str());
    if (r.method != Method::post) set(CURLOPT_CUSTOMREQUEST, method_name(r.method).data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (r.method != Method::get) set(CURLOPT_CUSTOMREQUEST, method_name(r.method).data());
  }
  return rc;
}

Hop perform_hop(HttpClient& client, const HopRequest& request) {
  Hop hop;
  hop.max_body = client.settings().max_body_bytes;
  auto lease = client.lease();
  CURL* h = lease.get();
  if (!h) {
    hop.code = CURLE_FAILED_INIT;
    return hop;
  }
  curl_easy_reset(h);  // keeps the handle's open connections
  HeaderList headers;
  hop.code = configure(h, client.share(), client.settings(), request, hop, headers);
  if (hop.code != CURLE_OK) return hop;
  hop.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.code == CURLE_OK) hop.headers_done = true;
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    hop.redirect_url = location;
  }
  return hop;
}

}  // namespace

namespace {

// How one exchange ended: the reply when a status came, and libcurl's code with its one-line
// description (a time-out when the deadline ran out between hops).
struct Transfer {
  std::optional<HttpReply> reply;
  CURLcode code = CURLE_OK;
  std::string description;
};

Transfer transfer(HttpClient& client, const HttpRequest& request) {
  // libcurl blocks for the whole exchange: never on a task worker.
  assert(!runtime::on_task_worker());
  using Clock = std::chrono::steady_clock;
  const auto limit = request.time_limit.value_or(client.settings().whole_request_limit);
  const auto deadline = Clock::now() + limit;

  if (auto origin = detail::url_origin(request.url); !origin) {
    return {std::nullopt, CURLE_URL_MALFORMAT,
            "invalid url (" + request.url + "): " + origin.error().message()};
  }

  Method method = request.method;
  std::string url = request.url;
  std::optional<HttpRequest::Body> body = request.body;
  if (request.json_body) body = HttpRequest::Body{"application/json", *request.json_body};
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return {std::nullopt, CURLE_OPERATION_TIMEDOUT,
              for_url(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), url)};
    }
    std::optional<std::string> token;
    if (request.bearer_token && detail::keeps_authorization(request.url, url)) {
      token = request.bearer_token;
    }
    // Header lines go only where the Authorization header would.
    static const std::vector<std::string> k_no_headers;
    const auto& headers =
        detail::keeps_authorization(request.url, url) ? request.headers : k_no_headers;
    Hop hop = perform_hop(client, {method, url, token, headers, body,
                                   static_cast<long>(left.count()), request.abandon});

    if (hop.code != CURLE_OK && !hop.headers_done) {
      return {std::nullopt, hop.code, for_url(curl_easy_strerror(hop.code), url)};
    }

    HttpReply reply{hop.status, std::move(hop.body), std::nullopt, url};
    if (hop.code != CURLE_OK) {
      base::Error error(for_url("error reading response body", url));
      if (hop.too_large) {
        reply.body_error = std::move(error).caused_by("the body is larger than " +
                                                      std::to_string(hop.max_body) + " bytes");
      } else {
        reply.body_error = std::move(error).caused_by(curl_easy_strerror(hop.code));
      }
      return {std::move(reply), hop.code, for_url(curl_easy_strerror(hop.code), url)};
    }
    if (!client.settings().follow_redirects || !is_followed_redirect(hop.status) ||
        !hop.redirect_url) {
      return {std::move(reply), CURLE_OK, {}};
    }
    if (redirects >= client.settings().max_redirects) {
      return {std::nullopt, CURLE_TOO_MANY_REDIRECTS, for_url("too many redirects", url)};
    }
    // As browsers do: See Other turns anything into a GET, and so do 301 and 302 for a POST.
    if ((hop.status == 303 && method != Method::get) ||
        ((hop.status == 301 || hop.status == 302) && method == Method::post)) {
      method = Method::get;
      body.reset();
    }
    url = std::move(*hop.redirect_url);
  }
}

}  // namespace

base::Expected<HttpReply, std::string> http_transfer(HttpClient& client,
                                                     const HttpRequest& request) {
  Transfer done = transfer(client, request);
  if (!done.reply) return base::Failure<std::string>{std::move(done.description)};
  return std::move(*done.reply);
}

base::Result<HttpReply> http_exchange(HttpClient& client, const HttpRequest& request) {
  Transfer done = transfer(client, request);
  // A time-out or an abandon even while the body was read counts as no reply.
  if (done.code == CURLE_OPERATION_TIMEDOUT || done.code == CURLE_ABORTED_BY_CALLBACK ||
      is_connect_failure(done.code)) {
    return base::fail(unreachable_error());
  }
  if (!done.reply) return base::fail(unreachable_because(done.description));
  return std::move(*done.reply);
}

}  // namespace montaro::server
