/*
 * Serves HTTP/1.1 on a loopback port, plain or over TLS, from one thread of its own that runs a
 * coroutine for each connection. Each request is recorded first, then answered by the oldest
 * queued reply or, with none queued, by the handler. The test's thread scripts replies and reads
 * the records while the server runs, so one mutex guards what the two share.
 */
#include "tests/support/http_fixture.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/support/test_support.hpp"

namespace montaro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// HTTP field names ignore case, so "content-type" matches "Content-Type". The casts matter because
// `tolower` is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string text(beast::string_view view) { return std::string(view.data(), view.size()); }

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A self-signed P-256 certificate for 127.0.0.1, written to `pem_path`; its key goes into the
// server context.
void make_certificate(asio::ssl::context& context, const std::filesystem::path& pem_path) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("test certificate: out of memory");
  // The field counts from zero: 2 means X.509 version 3, the one that allows the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate its own root.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ext_context;
  X509V3_set_ctx_nodb(&ext_context);
  X509V3_set_ctx(&ext_context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients that connect to an IP address check it against the alternative name; CA:TRUE lets the
  // same certificate serve as the trusted root in the client's CA file.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ext_context, nid, value);
    if (!ext) throw std::runtime_error("test certificate: extension refused");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test certificate: signing failed");
  }
  // The context takes its own references, so both smart pointers may free theirs on return.
  if (SSL_CTX_use_certificate(context.native_handle(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.native_handle(), key.get()) != 1) {
    throw std::runtime_error("test certificate: not taken by the TLS context");
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the file is written before `out` goes.
  long size = BIO_get_mem_data(out.get(), &data);
  write_file(pem_path, std::string_view(data, static_cast<std::size_t>(size)));
}

}  // namespace

// Answers the first match; a header sent several times is found in full only in `headers`.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpFixture::Impl {
  // Declared in the order they are built; the thread is joined before the rest goes.
  std::optional<TempDir> folder;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  // Port 0 lets the system choose a free one. The socket listens from construction on, so the port
  // is known and clients can connect before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  // Guards `queued`, `handler`, `recorded`, `connections` and `alpn`.
  mutable std::mutex mutex;
  std::deque<ScriptedReply> queued;
  Handler handler = [](const RecordedRequest&) { return ScriptedReply::with(404, ""); };
  std::vector<RecordedRequest> recorded;
  int connections = 0;
  std::vector<std::string> alpn;
  std::thread thread;

  void use_tls() {
    folder.emplace();
    tls.emplace(asio::ssl::context::tls_server);
    make_certificate(*tls, folder->path() / "ca.pem");
    SSL_CTX_set_alpn_select_cb(tls->native_handle(), &Impl::select_protocol, this);
  }

  // Records what the client offers and speaks HTTP/1.1 when it is among the offers.
  static int select_protocol(SSL*, const unsigned char** out, unsigned char* out_size,
                             const unsigned char* in, unsigned int in_size, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::vector<std::string> offered;
    // The offers are names each preceded by a length byte: 2 "h2" 8 "http/1.1" is 12 bytes, so `i`
    // goes 0, 3, 12. A length that runs past the end stops the loop.
    for (unsigned int i = 0; i < in_size && i + 1 + in[i] <= in_size; i += 1u + in[i]) {
      offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
    }
    std::lock_guard lock(self->mutex);
    // Each handshake with offers replaces the list; a client that sends none never gets here, so
    // the earlier list stays.
    self->alpn = offered;
    for (unsigned int i = 0; i < in_size && i + 1 + in[i] <= in_size; i += 1u + in[i]) {
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), in[i]) == "http/1.1") {
        *out = in + i + 1;
        *out_size = in[i];
        return SSL_TLSEXT_ERR_OK;
      }
    }
    // The handshake goes on with no protocol agreed, so a client offering only "h2" still
    // connects.
    return SSL_TLSEXT_ERR_NOACK;
  }

  // The handler is copied under the lock but called after it is released, so it may call the
  // fixture's own methods, such as `requests()`, which already includes this request. It runs on
  // the server's thread: while it blocks, no connection is served.
  ScriptedReply answer(const RecordedRequest& request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(request);
      if (!queued.empty()) {
        ScriptedReply reply = std::move(queued.front());
        queued.pop_front();
        return reply;
      }
      current = handler;
    }
    return current(request);
  }

  // Reads until the buffer holds a whole request head and answers a copy of it; the parser
  // then reads the request from the same buffer.
  template <class Stream>
  static asio::awaitable<std::string> read_head(Stream& socket, beast::flat_buffer& buffer) {
    for (;;) {
      // Looks before reading, since the previous read may have brought in the next request
      // already; waiting for more bytes then could hang.
      std::string seen = beast::buffers_to_string(buffer.data());
      if (auto end = seen.find("\r\n\r\n"); end != std::string::npos) {
        // The 4 keeps the blank line that ends the head.
        co_return seen.substr(0, end + 4);
      }
      std::size_t n = co_await socket.async_read_some(buffer.prepare(4096), asio::use_awaitable);
      buffer.commit(n);
    }
  }

  // An exception ends just this connection; a client closing a kept-alive connection comes this
  // way too, as the read in `read_head` throws at end of stream.
  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    try {
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await exchange(stream, connection);
        beast::error_code ignored;
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
      } else {
        co_await exchange(socket, connection);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
      }
    } catch (const std::exception&) {
      // The client went away or the fixture is stopping.
    }
  }

  template <class Stream>
  asio::awaitable<void> exchange(Stream& socket, int connection) {
    // Lives as long as the connection, because it may hold the start of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      std::string head = co_await read_head(socket, buffer);
      http::request<http::string_body> req;
      co_await http::async_read(socket, buffer, req, asio::use_awaitable);
      RecordedRequest request;
      // The parsed fields follow below; this keeps the head exactly as the client sent it.
      request.head = std::move(head);
      request.method = text(req.method_string());
      request.target = text(req.target());
      for (const auto& f : req) request.headers.emplace_back(text(f.name_string()), text(f.value()));
      request.body = req.body();
      request.connection = connection;
      ScriptedReply reply = answer(request);
      if (reply.delay.count() > 0) {
        // Suspends this connection only; the thread goes on serving the others.
        asio::steady_timer timer(io, reply.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      http::response<http::string_body> res;
      res.version(11);
      res.result(static_cast<unsigned>(reply.status));
      bool typed = false;
      for (const auto& [key, value] : reply.headers) {
        // `insert` keeps repeated names, so a reply can carry two Set-Cookie headers.
        res.insert(key, value);
        typed = typed || same_name(key, "Content-Type");
      }
      if (!typed && !reply.body.empty()) res.set(http::field::content_type, "application/json");
      res.body() = std::move(reply.body);
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it must follow the body.
      res.prepare_payload();
      co_await http::async_write(socket, res, asio::use_awaitable);
      if (!res.keep_alive()) break;
    }
  }

  asio::awaitable<void> accept_loop() {
    try {
      for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        int id = 0;
        {
          std::lock_guard lock(mutex);
          // Numbers start at 1; requests with the same number came over one kept-alive connection.
          id = ++connections;
        }
        asio::co_spawn(io, serve(std::move(socket), id), asio::detached);
      }
    } catch (const std::exception&) {
    }
  }
};

HttpFixture::HttpFixture(Transport transport) : impl_(std::make_unique<Impl>()) {
  // Must precede the thread, which reads `tls` without the lock.
  if (transport == Transport::tls) impl_->use_tls();
  // Spawned before `run()`, which returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpFixture::~HttpFixture() {
  // Drops pending reads and delays instead of waiting for them; the join still waits for a handler
  // that is running.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpFixture::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpFixture::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

// Empty for the plain transport, which has no certificate.
std::string HttpFixture::ca_file() const {
  return impl_->folder ? (impl_->folder->path() / "ca.pem").string() : std::string();
}

std::vector<std::string> HttpFixture::alpn_offered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->alpn;
}

void HttpFixture::push(ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back(std::move(reply));
}

// Queued replies still go first, and a request that has already copied the old handler is answered
// by it.
void HttpFixture::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpFixture::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

int HttpFixture::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// The acceptor closes on return, so nothing listens on the port and a connection to it is refused
// until some program binds it.
std::uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace montaro::test
