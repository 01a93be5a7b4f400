// Session tokens and the account's PCs against the running service.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

using Sessions = ServiceFixture;

// Compares the whole body as well as the status, so every kind of unusable token has to get this
// same answer; a reply that told a revoked token from an unknown one would fail.
void expect_signed_out(const HttpReply& reply) {
  EXPECT_EQ(reply.status, 401u) << reply.body;
  EXPECT_EQ(reply.json(), (json{{"code", "signed_out"},
                                {"message", "You were signed out. Please sign in again."}}));
}

TEST_F(Sessions, EveryAccountEndpointChecksTheToken) {
  std::string real = sign_in("ann@example.com")["token"];
  struct Call {
    const char* method;
    const char* target;
  };
  const Call calls[] = {{"GET", "/v1/me"},
                        {"POST", "/v1/auth/logout"},
                        {"POST", "/v1/me/devices/1/signout"},
                        {"POST", "/v1/me/totp/start"},
                        {"POST", "/v1/me/totp/confirm"}};
  // No token, an empty one, an unrelated one and two near misses of the live token: one character
  // added, and the first one dropped. They would pass a lookup that compared only the start or
  // only the end of the token.
  const std::optional<std::string> tokens[] = {std::nullopt, "", "nonsense", real + "0",
                                               real.substr(1)};
  for (const Call& c : calls) {
    for (const auto& token : tokens) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + token.value_or("(none)"));
      // No request body is sent, so the token has to be checked before the body is: a complaint
      // about a missing field would not be the 401 expected here.
      expect_signed_out(call(c.method, c.target, std::nullopt, token));
    }
  }
  // After 25 refused calls, logout and sign-out among them, the live session still works: a
  // refused call changed nothing.
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, real).status, 200u);
}

TEST_F(Sessions, LogoutRevokesOnlyThatToken) {
  std::string one = sign_in("ann@example.com", "ep-one")["token"];
  std::string two = sign_in("ann@example.com", "ep-two")["token"];
  HttpReply out = call("POST", "/v1/auth/logout", std::nullopt, one);
  ASSERT_EQ(out.status, 200u);
  EXPECT_EQ(out.json(), json::object());
  expect_signed_out(call("GET", "/v1/me", std::nullopt, one));
  // Logging out needs a live session too, so repeating it is a 401 and not a second success.
  expect_signed_out(call("POST", "/v1/auth/logout", std::nullopt, one));
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, two).status, 200u);

  // The PC stays on the account and gets its id back when it signs in again.
  json me = call("GET", "/v1/me", std::nullopt, two).json();
  EXPECT_EQ(me["devices"].size(), 2u);
}

TEST_F(Sessions, SigningInAgainKeepsTheDeviceAndEndsItsOldSession) {
  json first = sign_in("ann@example.com", "ep-one");
  json second = sign_in("ann@example.com", "ep-one");
  // `Store::device_for_sign_in` finds the row with the same account and endpoint id, so the PC
  // keeps its id while the token is new.
  EXPECT_EQ(first["device_id"], second["device_id"]);
  EXPECT_NE(first["token"], second["token"]);
  expect_signed_out(call("GET", "/v1/me", std::nullopt, first["token"].get<std::string>()));
  json me = call("GET", "/v1/me", std::nullopt, second["token"].get<std::string>()).json();
  EXPECT_EQ(me["devices"].size(), 1u);
}

TEST_F(Sessions, SigningADeviceOutRevokesItsToken) {
  json one = sign_in("ann@example.com", "ep-one");
  json two = sign_in("ann@example.com", "ep-two");
  std::string token_one = one["token"];
  std::string token_two = two["token"];

  json me = call("GET", "/v1/me", std::nullopt, token_one).json();
  EXPECT_EQ(me["device_id"], one["device_id"]);
  // Fatal on failure, because the checks that follow index into both entries. The list is ordered
  // by device id, which puts the PC that signed in first at index 0.
  ASSERT_EQ(me["devices"].size(), 2u);
  EXPECT_EQ(me["devices"][0],
            (json{{"id", one["device_id"]}, {"name", "PC ep-one"}, {"endpoint_id", "ep-one"}}));
  EXPECT_EQ(me["devices"][1],
            (json{{"id", two["device_id"]}, {"name", "PC ep-two"}, {"endpoint_id", "ep-two"}}));

  std::string path =
      "/v1/me/devices/" + std::to_string(two["device_id"].get<std::int64_t>()) + "/signout";
  HttpReply out = call("POST", path, std::nullopt, token_one);
  ASSERT_EQ(out.status, 200u) << out.body;
  EXPECT_EQ(out.json(), json::object());
  expect_signed_out(call("GET", "/v1/me", std::nullopt, token_two));
  me = call("GET", "/v1/me", std::nullopt, token_one).json();
  ASSERT_EQ(me["devices"].size(), 1u);
  EXPECT_EQ(me["devices"][0]["id"], one["device_id"]);

  // The caller's token still works, so this is a 404 for the device and not a 401: the first call
  // removed it from the account.
  HttpReply again = call("POST", path, std::nullopt, token_one);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.json()["code"], "not_found");
}

TEST_F(Sessions, AnotherAccountsDeviceCannotBeSignedOut) {
  json ann = sign_in("ann@example.com", "ep-ann");
  json bob = sign_in("bob@example.com", "ep-bob");
  std::string id = std::to_string(bob["device_id"].get<std::int64_t>());
  // Bob's real id, then spellings that a lenient number parser might read as that id. With id 2
  // they are "02", "+2" and "2x"; the last two are a negative number and one too large for 64
  // bits. All answer the same 404, so the reply does not tell whether an id exists on another
  // account.
  for (const std::string& segment :
       {id, "0" + id, "+" + id, id + "x", std::string("-1"), std::string("99999999999999999999")}) {
    HttpReply refused = call("POST", "/v1/me/devices/" + segment + "/signout", std::nullopt,
                             ann["token"].get<std::string>());
    EXPECT_EQ(refused.status, 404u) << segment;
    EXPECT_EQ(refused.json()["code"], "not_found") << segment;
  }
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, bob["token"].get<std::string>()).status, 200u);
}

TEST_F(Sessions, DevicePathSegmentIsPercentDecoded) {
  json one = sign_in("ann@example.com", "ep-one");
  json two = sign_in("ann@example.com", "ep-two");
  std::string id = std::to_string(two["device_id"].get<std::int64_t>());
  std::string encoded;
  // The digits 0 to 9 are the bytes 0x30 to 0x39, so "%3" followed by the digit is its
  // percent-encoded form: id 12 becomes "%31%32".
  for (char c : id) {
    encoded += "%3";
    encoded += c;
  }
  HttpReply out = call("POST", "/v1/me/devices/" + encoded + "/signout", std::nullopt,
                       one["token"].get<std::string>());
  EXPECT_EQ(out.status, 200u) << out.body;
  expect_signed_out(call("GET", "/v1/me", std::nullopt, two["token"].get<std::string>()));
}

TEST_F(Sessions, SigningOutThisDeviceEndsThisSession) {
  json one = sign_in("ann@example.com", "ep-one");
  std::string path =
      "/v1/me/devices/" + std::to_string(one["device_id"].get<std::int64_t>()) + "/signout";
  // The call that ends the caller's own session still gets its 200; the token is refused from the
  // next call on.
  EXPECT_EQ(call("POST", path, std::nullopt, one["token"].get<std::string>()).status, 200u);
  expect_signed_out(call("GET", "/v1/me", std::nullopt, one["token"].get<std::string>()));
}

}  // namespace
}  // namespace montaro::service::test
