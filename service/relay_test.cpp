/*
 * Starts the service on loopback and drives its relay from both ends. Some tests send hand-written
 * upgrade requests over a raw socket and judge the status or the bytes that come back. Others bind
 * whole endpoints and move a blob from one to the other through the relay. The plain and the HTTPS
 * fixture share that transfer routine, which takes only the relay's URL and a CA file, so both
 * transports have to pass the same checks.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "base/thread_pools.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/net/peer.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

namespace asio = boost::asio;
namespace net = engine::net;

// The test program's one pool set, under every endpoint it binds; it outlives them all.
base::Executors test_executors() {
  // Built on the first call and destroyed at program exit, so it is still there when the endpoints
  // local to a test go away.
  static base::ThreadPools pools("net", 2, 4);
  return pools.executors();
}

// The status code the relay answers an upgrade request with.
unsigned relay_status(std::uint16_t port, const std::string& headers) {
  // Only blocking calls are made on this socket, so the context never has to be run.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Each header in `headers` must bring its own line end; the last one added here then forms the
  // blank line that ends the request.
  std::string request = "GET /v1/relay HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n" + headers + "\r\n";
  asio::write(socket, asio::buffer(request));
  asio::streambuf buffer;
  // May read past the first line, which does no harm because only the start of the buffer is
  // looked at.
  asio::read_until(socket, buffer, "\r\n");
  std::string line{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
  // In "HTTP/1.1 404 Not Found" the code begins after nine characters, so this picks "404";
  // anything but digits there makes stoul throw and the test fail.
  return static_cast<unsigned>(std::stoul(line.substr(9, 3)));
}

class RelayTest : public ServiceFixture {
 protected:
  std::string url() const { return "http://127.0.0.1:" + std::to_string(service_->port()); }

  // A sender reachable only through the relay at `relay`, and a receiver that fetches a blob of
  // a few pieces from it; both trust the CA file `ca` besides the system's.
  void fetch_through(const std::string& relay, const std::string& ca) {
    // The two ends sign in to different accounts, so the transfer doesn't depend on a shared one.
    const std::string sender_token = sign_in("ann@example.com", "ep-sender")["token"];
    const std::string receiver_token = sign_in("bob@example.com", "ep-receiver")["token"];
    auto sender_store = engine::blobs::BlobStore::open(dir_.path() / "sender");
    auto receiver_store = engine::blobs::BlobStore::open(dir_.path() / "receiver");
    // A failed ASSERT leaves only this helper, so a caller that loops over hosts still goes on to
    // the next one.
    ASSERT_TRUE(sender_store && receiver_store);
    // 2097157 bytes: the odd five keep the size from being a multiple of any power-of-two piece,
    // so a short last piece is covered too.
    const std::string content(2 * 1024 * 1024 + 5, 'r');
    auto tag = (*sender_store)->add_bytes(content);
    ASSERT_TRUE(tag);

    // The sender has no direct address at all: the relay is its only way in.
    auto sender = net::bind_endpoint(
        test_executors(), {engine::blobs::NodeKey::generate(), std::nullopt, relay, sender_token,
                           sender_store->get(), nullptr, ca});
    ASSERT_TRUE(sender) << sender.error().full_text();
    // The link to the relay comes up in the background; dialing before it is registered could find
    // no such node.
    ASSERT_TRUE(montaro::test::wait_for([&] { return (*sender)->reachable_from_outside(); }, std::chrono::seconds(10)))
        << ((*sender)->relay_error() ? (*sender)->relay_error()->full_text() : "");
    EXPECT_TRUE((*sender)->address().direct.empty());

    // The receiver gets no relay of its own, so it can't be reached from outside and learns the
    // relay's URL only from the sender's address.
    auto receiver =
        net::bind_endpoint(test_executors(), {engine::blobs::NodeKey::generate(), std::nullopt,
                                              std::nullopt, receiver_token, nullptr, nullptr, ca});
    ASSERT_TRUE(receiver) << receiver.error().full_text();
    EXPECT_FALSE((*receiver)->reachable_from_outside());
    auto connected = (*receiver)->connect((*sender)->address(), net::blobs_alpn);
    ASSERT_TRUE(connected) << connected.error().full_text();
    EXPECT_EQ((*connected)->route(), engine::blobs::Route::relay);
    // The far end must prove to be the sender itself, not the relay in between.
    EXPECT_EQ((*connected)->remote_id(), (*sender)->id());

    // Draining the stream keeps just its last item, which tells the outcome: RequestDone for a
    // whole transfer, or the error that ended it.
    auto stream = (*connected)->execute(**receiver_store, net::FetchRequest{tag->hash(), net::RangeSpec::blob()});
    std::optional<net::RequestItem> last;
    while (auto item = stream->next()) last = std::move(*item);
    ASSERT_TRUE(last && std::holds_alternative<net::RequestDone>(*last))
        << (last && std::holds_alternative<base::Error>(*last) ? std::get<base::Error>(*last).full_text() : "");
    EXPECT_EQ(*(*receiver_store)->read(tag->hash()), content);
    (*connected)->close(net::close_done, "done");

    (*receiver)->shutdown();
    (*sender)->shutdown();
  }
};

// The same service over HTTPS, with a certificate for this PC from a CA of the test's own.
class HttpsRelayTest : public RelayTest {
 protected:
  void SetUp() override {
    // The certificates come first so that they are in place when the base set-up runs.
    tls_ = montaro::test::make_test_certificates(dir_.path() / "certificates");
    RelayTest::SetUp();
  }
  // The host is a parameter because a certificate is checked against the name or address in the
  // URL, and both forms reach this same service.
  std::string https_url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(service_->port());
  }
};

// Each case leaves out or spoils one part of an otherwise good request, so its status can be put
// down to that part: 401 for the session, 400 for the form, 404 for a node or ticket nobody holds.
TEST_F(RelayTest, RefusesWhatIsNotASignedInRelayLink) {
  const std::string token = sign_in("ann@example.com")["token"];
  // Well formed but never registered: it passes the form check that "xyz" fails with 400 and gets
  // as far as the 404.
  const std::string id(64, 'a');
  const std::string upgrade = "Upgrade: montaro-relay\r\n";
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  struct Case {
    const char* what;
    std::string headers;
    unsigned status;
  } cases[] = {
      {"no token", upgrade + "Montaro-Relay: dial " + id + "\r\n", 401},
      {"a token of no session", upgrade + "Authorization: Bearer nope\r\nMontaro-Relay: dial " + id + "\r\n", 401},
      {"no upgrade", auth + "Montaro-Relay: dial " + id + "\r\n", 400},
      {"no role", upgrade + auth, 400},
      {"an id that is no id", upgrade + auth + "Montaro-Relay: dial xyz\r\n", 400},
      {"a node that is not there", upgrade + auth + "Montaro-Relay: dial " + id + "\r\n", 404},
      {"a ticket no dialer holds", upgrade + auth + "Montaro-Relay: accept 0123\r\n", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_status(service_->port(), c.headers), c.status) << c.what;
}

TEST_F(RelayTest, ANodeIsRegisteredOnlyWithProofOfItsKey) {
  const std::string token = sign_in("ann@example.com")["token"];
  // A real key's id, so that the missing or false proof is the only thing to refuse.
  const std::string id = engine::blobs::NodeKey::generate().id_hex();
  struct Case {
    const char* what;
    std::string proof;
  } cases[] = {{"no proof", "\n"}, {"a made-up proof", "proof " + std::string(128, 'a') + "\n"}};
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), service_->port()});
    std::string request = "GET /v1/relay HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: montaro-relay\r\n"
                          "Authorization: Bearer " + token + "\r\nMontaro-Relay: listen " + id + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    asio::streambuf buffer;
    // The proof may only follow the relay's challenge, so wait for that first.
    asio::read_until(socket, buffer, "challenge ");
    asio::write(socket, asio::buffer(c.proof));
    boost::system::error_code ec;
    // Reads until the stream ends; with `ec` that end is no exception. The bytes read before the
    // challenge are still in `buffer`, so the search below covers the whole reply.
    asio::read(socket, buffer, ec);  // the relay ends the link
    std::string said{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
    EXPECT_EQ(said.find("ready"), std::string::npos) << c.what;
    // Dialing the id checks from outside that the refused link left no registration behind.
    EXPECT_EQ(relay_status(service_->port(), "Upgrade: montaro-relay\r\nAuthorization: Bearer " + token +
                                                 "\r\nMontaro-Relay: dial " + id + "\r\n"),
              404u)
        << c.what;
  }
}

TEST_F(RelayTest, TwoNodesFetchThroughTheRelay) { fetch_through(url(), ""); }

// One certificate has to hold for the address as well as for the name, which are matched by
// different rules.
TEST_F(HttpsRelayTest, TwoNodesFetchThroughTheRelayOverHttps) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    fetch_through(https_url(host), tls_->ca.string());
  }
}

// The cases with the other certificate must stay last: the swap is not undone, so every later case
// runs with it too.
TEST_F(HttpsRelayTest, ARelayWhoseCertificateDoesNotVerifyIsRefusedAndSaysWhy) {
  const std::string token = sign_in("ann@example.com", "ep-sender")["token"];
  // `reason` holds OpenSSL's own wording for the failed check, so another wording there would fail
  // these cases.
  struct Case {
    const char* what;
    bool elsewhere_cert;  // the service shows a certificate for another host
    std::string host;
    std::filesystem::path ca;
    std::string reason;
  } cases[] = {
      {"a CA that signed nothing", false, "127.0.0.1", tls_->other_ca, "unable to get local issuer certificate"},
      {"the system's CAs only", false, "127.0.0.1", "", "unable to get local issuer certificate"},
      {"a certificate for another address", true, "127.0.0.1", tls_->ca, "IP address mismatch"},
      {"a certificate for another name", true, "localhost", tls_->ca, "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.elsewhere_cert) {
      // The running service keeps what it loaded, so the swapped files count only after the
      // restart.
      tls_->cert = tls_->elsewhere_cert;
      tls_->key = tls_->elsewhere_key;
      restart();
    }
    // Built after a possible restart, so that it has the port the service listens on now.
    const std::string relay = https_url(c.host);
    auto node =
        net::bind_endpoint(test_executors(), {engine::blobs::NodeKey::generate(), std::nullopt,
                                              relay, token, nullptr, nullptr, c.ca.string()});
    ASSERT_TRUE(node) << node.error().full_text();
    // Binding succeeds even though the relay is refused; the error turns up later, from the
    // background link.
    ASSERT_TRUE(montaro::test::wait_for([&] { return (*node)->relay_error().has_value(); }));
    EXPECT_EQ((*node)->relay_error()->full_text(),
              "relay " + relay + ": the relay's certificate could not be verified (" + c.reason + ")");
    EXPECT_FALSE((*node)->reachable_from_outside());
    // A dialer through that relay fails with the same words.
    auto dialer = net::bind_endpoint(
        test_executors(), {engine::blobs::NodeKey::generate(), std::nullopt, std::nullopt, token,
                           nullptr, nullptr, c.ca.string()});
    ASSERT_TRUE(dialer);
    // Put together by hand with no direct address, so the dialer has to go through the relay that
    // fails verification.
    engine::blobs::EndpointAddress peer{(*node)->id(), relay, {}};
    auto connected = (*dialer)->connect(peer, net::blobs_alpn);
    ASSERT_FALSE(connected);
    // Searched for rather than compared whole, as the connect error may put words of its own
    // around it.
    EXPECT_NE(connected.error().full_text().find("relay " + relay + ": the relay's certificate could not be verified (" +
                                                 c.reason + ")"),
              std::string::npos)
        << connected.error().full_text();
    (*dialer)->shutdown();
    (*node)->shutdown();
  }
}

TEST_F(HttpsRelayTest, EveryEndpointSpeaksHttpsAndNothingPlain) {
  // Shows first that the service does answer a client that trusts it, whatever the status;
  // otherwise the zeros below could just mean that it is down.
  EXPECT_NE(call("GET", "/v1/relays").status, 0u);
  // A plain request on the HTTPS port gets no HTTP answer.
  EXPECT_EQ(http_call(service_->port(), HttpCall("GET", "/v1/relays")).status, 0u);
  // Nor does a client that doesn't trust the certificate.
  EXPECT_EQ(https_call(service_->port(), tls_->other_ca, HttpCall("GET", "/v1/relays")).status, 0u);
}

}  // namespace
}  // namespace montaro::service::test
