// Two-factor sign-in against the running service, with codes computed as an authenticator would.

#include "service/detail/two_factor.hpp"
#include "base/base32.hpp"
#include "service/crypto.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

// Plays the user's phone and goes through the public HTTP calls. The clock stands still unless a
// test moves it, so each test decides which time step a code belongs to.
class TwoFactor : public ServiceFixture {
 protected:
  // Calls `hotp` with its own 30 seconds and 6 digits rather than the service's constants, so a
  // change to those shows up as failing tests. The offset gives the code of a phone that many
  // steps ahead, or behind when negative.
  std::string authenticator(const std::string& secret, std::int64_t offset_steps = 0) {
    auto key = base32_decode(secret);
    EXPECT_TRUE(key.has_value());
    return hotp(*key, static_cast<std::uint64_t>(now_.load() / 30 + offset_steps), 6);
  }

  // Signs in, sets two-factor up and answers {token, secret, backup codes}.
  struct Enrolled {
    std::string token;
    std::string secret;
    std::vector<std::string> backup_codes;
  };
  // Confirming uses up the current time step. A test that wants to sign in with an authenticator
  // code afterwards has to move the clock by at least 30 seconds first, or use a backup code.
  Enrolled enrol(const std::string& email) {
    std::string token = sign_in(email)["token"];
    HttpReply setup = call("POST", "/v1/me/totp/start", std::nullopt, token);
    EXPECT_EQ(setup.status, 200u) << setup.body;
    std::string secret = setup.json()["secret"];
    HttpReply on =
        call("POST", "/v1/me/totp/confirm", json{{"code", authenticator(secret)}}, token);
    EXPECT_EQ(on.status, 200u) << on.body;
    return {token, secret, on.json()["backup_codes"].get<std::vector<std::string>>()};
  }

  HttpReply verify_with(const std::string& email, const std::string& code,
                        std::optional<std::string> totp) {
    return call("POST", "/v1/auth/verify", verify_body(email, code, "ep-one", std::move(totp)));
  }
};

TEST_F(TwoFactor, SetUpGivesSecretUriAndBackupCodes) {
  std::string token = sign_in("ann@example.com")["token"];
  HttpReply setup = call("POST", "/v1/me/totp/start", std::nullopt, token);
  ASSERT_EQ(setup.status, 200u) << setup.body;
  std::string secret = setup.json()["secret"];
  // 20 random bytes in base32: 160 bits / 5 = 32 characters.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(setup.json()["uri"], "otpauth://totp/Montaro:ann@example.com?secret=" + secret +
                                     "&issuer=Montaro&algorithm=SHA1&digits=6&period=30");

  // Five steps ahead is outside the one step of drift allowed. The confirmation below succeeds
  // with the same secret, so a wrong try doesn't discard the pending set-up.
  HttpReply wrong =
      call("POST", "/v1/me/totp/confirm", json{{"code", authenticator(secret, 5)}}, token);
  EXPECT_EQ(wrong.status, 400u);
  EXPECT_EQ(wrong.json()["code"], "totp_wrong");

  HttpReply on = call("POST", "/v1/me/totp/confirm", json{{"code", authenticator(secret)}}, token);
  ASSERT_EQ(on.status, 200u) << on.body;
  auto codes = on.json()["backup_codes"].get<std::vector<std::string>>();
  EXPECT_EQ(codes.size(), 10u);

  json me = call("GET", "/v1/me", std::nullopt, token).json();
  EXPECT_EQ(me["totp"], true);
  EXPECT_EQ(me["totp_backups_left"], 10);
}

TEST_F(TwoFactor, ConfirmWithoutStartIsRefused) {
  std::string token = sign_in("ann@example.com")["token"];
  // The code's value plays no part: with no set-up pending the answer is a 409 and not
  // `totp_wrong`.
  HttpReply refused = call("POST", "/v1/me/totp/confirm", json{{"code", "123456"}}, token);
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["code"], "no_totp_setup");
}

TEST_F(TwoFactor, SignInAsksForTheSecondFactorAndKeepsTheCode) {
  Enrolled ann = enrol("ann@example.com");
  // Moves past the step that `enrol` used up, so that the right code below is a fresh one.
  now_ += 30;
  std::string code = request_code("ann@example.com");

  HttpReply asked = verify_with("ann@example.com", code, std::nullopt);
  EXPECT_EQ(asked.status, 401u);
  EXPECT_EQ(asked.json()["code"], "totp_required");

  // Seven steps off, so wrong for certain, yet the e-mail code survives this try as well as the
  // one without a second factor.
  HttpReply wrong = verify_with("ann@example.com", code, authenticator(ann.secret, 7));
  EXPECT_EQ(wrong.json()["code"], "totp_wrong");

  // The same e-mail code goes again, now with the authenticator's code.
  HttpReply signed_in = verify_with("ann@example.com", code, authenticator(ann.secret));
  ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
  // Backup codes are handed out at set-up only, so an ordinary sign-in returns none.
  EXPECT_EQ(signed_in.json()["backup_codes"], json::array());
}

TEST_F(TwoFactor, AuthenticatorCodeIsAcceptedOnceAndWithOneStepOfDrift) {
  Enrolled ann = enrol("ann@example.com");
  // The code that confirmed the set-up was used up with it.
  HttpReply replayed =
      verify_with("ann@example.com", request_code("ann@example.com"), authenticator(ann.secret));
  EXPECT_EQ(replayed.json()["code"], "totp_wrong");

  // Say set-up was confirmed at step N. Now it is N+2, and a phone one step behind shows N+1,
  // which is inside the window and newer than N. With only 30 seconds added it would show N again
  // and be refused.
  now_ += 60;
  std::string code = request_code("ann@example.com");
  EXPECT_EQ(verify_with("ann@example.com", code, authenticator(ann.secret, -1)).status, 200u);
  // Now it is N+5 and the last accepted step is N+1. Two steps ahead, N+7, is outside the window,
  // while N+6 is within it.
  now_ += 90;
  code = request_code("ann@example.com");
  EXPECT_EQ(verify_with("ann@example.com", code, authenticator(ann.secret, 2)).json()["code"],
            "totp_wrong");
  EXPECT_EQ(verify_with("ann@example.com", code, authenticator(ann.secret, 1)).status, 200u);
}

TEST_F(TwoFactor, BackupCodeWorksOnce) {
  Enrolled ann = enrol("ann@example.com");
  std::string backup = ann.backup_codes.front();
  // Typed in capitals without the dash it is the same code.
  std::string typed;
  for (char c : backup) {
    if (c != '-') typed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The clock needn't move here, since a backup code isn't tied to a time step.
  std::string code = request_code("ann@example.com");
  HttpReply used = verify_with("ann@example.com", code, typed);
  ASSERT_EQ(used.status, 200u) << used.body;
  std::string token = used.json()["token"];
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).json()["totp_backups_left"], 9);

  // The spelling with the dash is refused too, so both forms stand for one stored code.
  HttpReply again = verify_with("ann@example.com", request_code("ann@example.com"), backup);
  EXPECT_EQ(again.json()["code"], "totp_wrong");
}

TEST_F(TwoFactor, WrongSecondFactorsAreRateLimited) {
  Enrolled ann = enrol("ann@example.com");
  std::string code = request_code("ann@example.com");
  // The fifth wrong try is itself answered with `too_many_attempts`; only the first four say
  // `totp_wrong`.
  for (int i = 1; i <= 5; ++i) {
    HttpReply refused = verify_with("ann@example.com", code, "zzzz-zzzz");
    EXPECT_EQ(refused.json()["code"], i < 5 ? "totp_wrong" : "too_many_attempts") << i;
  }
  // The next code is both right and unused, so the 429 can come only from the earlier failures,
  // which 30 seconds don't clear.
  now_ += 30;
  HttpReply locked = verify_with("ann@example.com", code, authenticator(ann.secret));
  EXPECT_EQ(locked.status, 429u);
}

TEST_F(TwoFactor, NewSetUpNeedsTheCurrentFactorAndReplacesBackupCodes) {
  Enrolled ann = enrol("ann@example.com");
  HttpReply asked = call("POST", "/v1/me/totp/start", std::nullopt, ann.token);
  EXPECT_EQ(asked.status, 401u);
  EXPECT_EQ(asked.json()["code"], "totp_required");
  // A code of spaces counts as none given, not as a wrong one.
  HttpReply blank = call("POST", "/v1/me/totp/start", json{{"code", "  "}}, ann.token);
  EXPECT_EQ(blank.json()["code"], "totp_required");

  // A backup code serves as the current factor, because the authenticator's code for this step was
  // spent in `enrol`.
  HttpReply setup =
      call("POST", "/v1/me/totp/start", json{{"code", ann.backup_codes[0]}}, ann.token);
  ASSERT_EQ(setup.status, 200u) << setup.body;
  std::string secret = setup.json()["secret"];
  EXPECT_NE(secret, ann.secret);
  // The clock still stands at the step that confirmed the first secret. The new secret is accepted
  // for it all the same, so the old secret's last step doesn't hold it back.
  HttpReply on =
      call("POST", "/v1/me/totp/confirm", json{{"code", authenticator(secret)}}, ann.token);
  ASSERT_EQ(on.status, 200u) << on.body;

  // The earlier backup codes and the old phone no longer count.
  now_ += 30;
  std::string code = request_code("ann@example.com");
  // This backup code was never used, so it fails only because the new set-up replaced the whole
  // list. Together with the next try that makes two failures, below the limit of five, so the last
  // sign-in can still succeed.
  EXPECT_EQ(verify_with("ann@example.com", code, ann.backup_codes[1]).json()["code"], "totp_wrong");
  EXPECT_EQ(verify_with("ann@example.com", code, authenticator(ann.secret)).json()["code"],
            "totp_wrong");
  EXPECT_EQ(verify_with("ann@example.com", code, authenticator(secret)).status, 200u);
}

TEST_F(TwoFactor, RequiredSetUpHappensDuringSignIn) {
  // Restarted because the option is read only when the service opens.
  restart(/*require_totp=*/true);
  std::string code = request_code("ann@example.com");
  HttpReply demanded = verify_with("ann@example.com", code, std::nullopt);
  EXPECT_EQ(demanded.status, 403u);
  EXPECT_EQ(demanded.json()["code"], "totp_setup");

  // The e-mail code stands in for a session, which the user doesn't have yet. One code serves for
  // the refused sign-in, this set-up and the final sign-in.
  HttpReply setup =
      call("POST", "/v1/auth/totp", json{{"email", "ann@example.com"}, {"code", code}});
  ASSERT_EQ(setup.status, 200u) << setup.body;
  std::string secret = setup.json()["secret"];

  // This one call confirms the pending secret and signs in, so the backup codes arrive in its
  // reply instead of from `/v1/me/totp/confirm`.
  HttpReply signed_in = verify_with("ann@example.com", code, authenticator(secret));
  ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
  EXPECT_EQ(signed_in.json()["backup_codes"].size(), 10u);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, signed_in.json()["token"].get<std::string>())
                .json()["totp"],
            true);

  // With the second factor on, set-up during sign-in is no longer offered.
  HttpReply again =
      call("POST", "/v1/auth/totp",
           json{{"email", "ann@example.com"}, {"code", request_code("ann@example.com")}});
  // The e-mail code is valid here, so the refusal comes from two-factor being on already.
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(again.json()["code"], "totp_on");
}

TEST_F(TwoFactor, SetUpDuringSignInNeedsTheEmailedCode) {
  // Leaves a real code outstanding, so that "abc" is refused for being wrong and not for want of
  // any code.
  request_code("ann@example.com");
  HttpReply refused =
      call("POST", "/v1/auth/totp", json{{"email", "ann@example.com"}, {"code", "abc"}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.json()["code"], "code_wrong");
}

// Calls the matching functions directly, without a running service, so that the time and the last
// accepted step can be chosen freely.
TEST(TotpMatch, AcceptsOnlyNearbyNewerSteps) {
  const std::string secret =
      base::base32_encode(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'});
  const std::int64_t now = 59;  // step 1; RFC 6238 gives 94287082, so 287082 in six digits
  EXPECT_EQ(detail::totp_code(secret, 1), "287082");
  EXPECT_EQ(detail::match_totp(secret, "287082", now, -1), 1);
  EXPECT_EQ(detail::match_totp(secret, "287 082", now, -1), 1);
  // Step 1 was already accepted, so the same code is a replay.
  EXPECT_EQ(detail::match_totp(secret, "287082", now, 1), std::nullopt);
  // Second 119 is in step 3, whose window is 2 to 4, so the code of step 1 is too old.
  EXPECT_EQ(detail::match_totp(secret, "287082", now + 60, -1), std::nullopt);
  // Five digits are turned away by length, and the letters below by `all_digits`, before any code
  // is computed.
  EXPECT_EQ(detail::match_totp(secret, "28708", now, -1), std::nullopt);
  EXPECT_EQ(detail::match_totp(secret, "abcdef", now, -1), std::nullopt);
}

}  // namespace
}  // namespace montaro::service::test
