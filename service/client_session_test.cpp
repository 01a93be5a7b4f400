// The application's own service session against the stand-in: what a real sign-in exchanges.

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "app/server/request_error.hpp"
#include "service/crypto.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using server::api_send;
using server::Method;

struct CodeBody {
  std::string code;
};
// The pointer only picks the overload by its type; it is unnamed and never read.
constexpr auto json_record(const CodeBody*) {
  return montaro::json::record<CodeBody>("CodeBody", montaro::json::field("code", &CodeBody::code));
}

// The body of posts that have no fields to send.
struct Empty {};
constexpr auto json_record(const Empty*) { return montaro::json::record<Empty>("Empty"); }

class ClientSession : public ServiceFixture {
 protected:
  // Each call builds a new client, so the token passed here is all that decides whom a request
  // speaks for; without one it goes out signed out.
  server::ApiClient client(std::optional<std::string> token = std::nullopt) {
    return server::new_api_client("http://127.0.0.1:" + std::to_string(service_->port()) + "/",
                                  std::move(token));
  }

  // Device name and the 64-character field stay the same on each call, so two sign-ins differ only
  // in address, code and second factor.
  base::Result<server::Session> verify(const std::string& email, const std::string& code,
                                       std::optional<std::string> totp = std::nullopt) {
    server::VerifyBody body{email, code, "Edit PC (dev)", std::string(64, 'c'), std::move(totp)};
    return api_send<server::Session>(client(), Method::post, "/v1/auth/verify", body);
  }

  // The code is read back from the outbox, since it travels by e-mail and not in the reply. EXPECT
  // is used because ASSERT needs a function returning void.
  std::string start_code(const std::string& email) {
    auto started = api_send<server::AuthStarted>(client(), Method::post, "/v1/auth/start",
                                                 server::AuthStartBody{email});
    EXPECT_TRUE(started.ok()) << started.error().full_text();
    return last_code(outbox(), email);
  }

  // Works out what an authenticator app would show at the test's own time: the counter is the
  // number of whole 30-second steps in `now_`, so moving `now_` changes the code.
  std::string authenticator(const std::string& secret) {
    return hotp(*base32_decode(secret), static_cast<std::uint64_t>(now_.load() / 30), 6);
  }
};

TEST_F(ClientSession, SignInByEmailCodeThenMe) {
  auto health = api_send<server::Health>(client(), Method::get, "/v1/health");
  ASSERT_TRUE(health.ok()) << health.error().full_text();
  EXPECT_TRUE(health->ok);

  auto session = verify("ann@example.com", start_code("ann@example.com"));
  ASSERT_TRUE(session.ok()) << session.error().full_text();
  EXPECT_EQ(session->user.email, "ann@example.com");
  auto me = api_send<server::Me>(client(session->token), Method::get, "/v1/me");
  ASSERT_TRUE(me.ok()) << me.error().full_text();
  EXPECT_EQ(me->device_id, session->device_id);
  // One sign-in has registered exactly one device, the one whose id the session carries.
  ASSERT_EQ(me->devices.size(), 1u);
  EXPECT_EQ(me->devices[0].name, "Edit PC (dev)");
}

TEST_F(ClientSession, WrongExpiredAndReusedCodes) {
  std::string code = start_code("ann@example.com");
  // Picks a guess that is sure to differ from the issued code, even if that happens to be all
  // zeros.
  std::string wrong = code == "000000" ? "111111" : "000000";
  auto refused = verify("ann@example.com", wrong);
  ASSERT_FALSE(refused.ok());
  // A wrong code is told by its code, which the page keys on.
  EXPECT_EQ(base::code_name(refused.error().code()), "service.code_wrong");
  EXPECT_FALSE(refused.error().message().empty());

  // The lifetime is 600 seconds, so 601 puts the right code just out of date. Its refusal must
  // read differently from that of a wrong code.
  now_ += 601;  // past the code's lifetime
  auto expired = verify("ann@example.com", code);
  ASSERT_FALSE(expired.ok());
  EXPECT_NE(expired.error().message(), refused.error().message());

  std::string fresh = start_code("ann@example.com");
  ASSERT_TRUE(verify("ann@example.com", fresh).ok());
  EXPECT_FALSE(verify("ann@example.com", fresh).ok());  // used up
}

TEST_F(ClientSession, TwoFactorThenRevokedSession) {
  auto session = verify("bob@example.com", start_code("bob@example.com"));
  ASSERT_TRUE(session.ok());
  auto setup = api_send<server::TotpSetup>(client(session->token), Method::post,
                                           "/v1/me/totp/start", Empty{});
  ASSERT_TRUE(setup.ok()) << setup.error().full_text();
  auto on = api_send<server::TotpOn>(client(session->token), Method::post, "/v1/me/totp/confirm",
                                     CodeBody{authenticator(setup->secret)});
  ASSERT_TRUE(on.ok()) << on.error().full_text();
  EXPECT_FALSE(on->backup_codes.empty());

  // Moves two 30-second steps on, so the authenticator counter at sign-in is not the one already
  // used to confirm the setup.
  now_ += 60;
  std::string code = start_code("bob@example.com");
  auto asked = verify("bob@example.com", code);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error().code(), make_error_code(server::RequestError::totp_required));
  // The same e-mailed code is sent again with the second factor added: being asked for that factor
  // must not use the code up, or the user would need a new e-mail.
  auto second = verify("bob@example.com", code, authenticator(setup->secret));
  ASSERT_TRUE(second.ok()) << second.error().full_text();

  // The reply is taken as plain JSON because only its success matters here.
  auto out = api_send<montaro::json::Value>(client(second->token), Method::post, "/v1/auth/logout",
                                            Empty{});
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  // The token is the one just logged out, so the refusal shows that the session ended on the
  // service and not merely in the client.
  auto me = api_send<server::Me>(client(second->token), Method::get, "/v1/me");
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().code(), make_error_code(server::RequestError::signed_out));
  EXPECT_EQ(base::error_text(me.error()), "You were signed out. Please sign in again.");
}

}  // namespace
}  // namespace montaro::service::test
