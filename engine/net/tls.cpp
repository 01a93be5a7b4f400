/*
 * Sets up TLS for two kinds of connection and handles node identity on top of it. Between nodes,
 * both sides present a self-signed Ed25519 certificate made from the node key, and after the
 * handshake peer_endpoint_id() reads the other side's key back as its id for the caller to
 * compare. Relay connections instead verify the server's chain against the system's certificates.
 * The protocol name is offered by the dialer with offer_alpn(), chosen by the listener's callback
 * and read with agreed_alpn(). Failures carry OpenSSL's own reason as their cause.
 */
#include "engine/net/detail/tls.hpp"
#include "base/try.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Takes the oldest queued error and clears the rest, so a later failure does not report a stale
// reason. The queue belongs to the thread, so this must run on the thread that failed, before
// other OpenSSL calls.
std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

base::Error tls_error(std::string what) {
  return base::Error(std::move(what)).caused_by(openssl_reason());
}

// Builds a certificate for the key, signed by that same key, with the name as its common name. The
// caller keeps ownership of pkey.
base::Result<Cert> self_signed(EVP_PKEY* pkey, const std::string& name) {
  Cert cert(X509_new());
  if (!cert) return base::fail(tls_error("can't make the node certificate"));
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // The certificate proves only the key; dates are wide so that clocks never matter.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60 * 24);
  // Twenty years is 630720000 seconds, which still fits a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 20);
  // Points into the certificate and must not be freed.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  // The public key must be in place before signing, since the signature covers it. Ed25519 takes
  // no separate digest, hence the null, and X509_sign returns the signature's size, so failure is
  // zero or less.
  if (X509_set_pubkey(cert.get(), pkey) != 1 || X509_sign(cert.get(), pkey, nullptr) <= 0)
    return base::fail(tls_error("can't sign the node certificate"));
  return cert;
}

// Certificates are self-signed: trust comes from comparing the key with the expected id after
// the handshake (which has proven that the peer holds the key), not from a chain.
int accept_self_signed(int, X509_STORE_CTX*) { return 1; }

// Walks the client's list, where each name follows a byte with its length: for 2 "h2" 3 "abc", i
// goes from 0 to 3 to 7. Without a match the handshake ends with a fatal alert.
int select_blobs_alpn(SSL*, const unsigned char** out, unsigned char* out_len,
                      const unsigned char* in, unsigned int in_len, void*) {
  for (unsigned int i = 0; i < in_len;) {
    unsigned int len = in[i];
    // A name that claims to run past the end of the list stops the search before it is read.
    if (i + 1 + len > in_len) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == blobs_alpn) {
      *out = in + i + 1;
      *out_len = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

// Makes the context for one side of a node connection; the key serves as both the TLS key and the
// identity.
base::Result<std::unique_ptr<asio::ssl::context>> make_tls_context(const blobs::NodeKey& key,
                                                                   TlsSide side) {
  auto context = std::make_unique<asio::ssl::context>(
      side == TlsSide::dialer ? asio::ssl::context::tls_client : asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // AES-128-GCM first: the fastest suite on this kind of PC.
  if (SSL_CTX_set_ciphersuites(
          ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256") != 1)
    return base::fail(tls_error("can't set the TLS suites"));
  // With tickets and the session cache off, sessions are not resumed, so each connection runs a
  // full handshake with certificates.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed().data(),
                                         key.seed().size()));
  if (!pkey) return base::fail(tls_error("can't use the node key"));
  MONTARO_TRY(auto cert, self_signed(pkey.get(), key.id_hex()));
  // OpenSSL takes its own references to both, so the local handles may be freed on return.
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, pkey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return base::fail(tls_error("can't load the node certificate"));
  // The second flag makes a listener reject a dialer without a certificate; otherwise there would
  // be no key to read the dialer's id from.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_self_signed);
  if (side == TlsSide::listener) SSL_CTX_set_alpn_select_cb(ctx, select_blobs_alpn, nullptr);
  return context;
}

// For ordinary servers, so TLS 1.2 is still accepted and no client certificate is set.
base::Result<std::unique_ptr<asio::ssl::context>> make_relay_tls_context(
    const std::string& ca_file) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1)
    return base::fail(tls_error("can't read the system's certificates"));
  // Adds to the system's certificates rather than replacing them; an empty path skips this step.
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1)
    return base::fail(tls_error("can't read the relay CA file " + ca_file));
  // The null callback leaves OpenSSL's own chain check in force, unlike the node context.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

// Must be called before the handshake. The length has to fit in one byte, hence the limit of 255;
// "h2" becomes three bytes, 2, 'h', '2'. OpenSSL copies the list, so the local string may go.
base::Status offer_alpn(SSL* ssl, std::string_view alpn) {
  if (alpn.empty() || alpn.size() > 255) return base::fail("bad protocol name");
  std::string wire(1, static_cast<char>(alpn.size()));
  wire += alpn;
  // OpenSSL answers 0 for success here.
  if (SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned int>(wire.size())) != 0)
    return base::fail(tls_error("can't offer the protocol name"));
  return {};
}

// Empty if no protocol was agreed. The name is copied because OpenSSL's pointer belongs to the
// connection.
std::string agreed_alpn(const SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &data, &len);
  return data ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
}

base::Result<std::array<std::uint8_t, 64>> sign_with(const blobs::NodeKey& key,
                                                     std::string_view message) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed().data(),
                                         key.seed().size()));
  if (!pkey) return base::fail(tls_error("can't use the node key"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // Ed25519 signs the whole message in one call with no digest chosen. The length goes in as the
  // buffer's size and comes back as the signature's, which must be the full 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size())
    return base::fail(tls_error("can't sign with the node key"));
  return signature;
}

// Gives nullopt if there is no certificate or its key is not Ed25519. Both the certificate and the
// key are borrowed from the connection, so neither is freed here.
std::optional<EndpointId> peer_endpoint_id(const SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (!cert) return std::nullopt;
  EVP_PKEY* pkey = X509_get0_pubkey(cert);
  if (!pkey || EVP_PKEY_id(pkey) != EVP_PKEY_ED25519) return std::nullopt;
  EndpointId id{};
  std::size_t len = id.size();
  // The length is the room in id on the way in and the bytes written on the way out; a key of
  // another size is turned down.
  if (EVP_PKEY_get_raw_public_key(pkey, id.data(), &len) != 1 || len != id.size())
    return std::nullopt;
  return id;
}

}  // namespace montaro::engine::net::detail
