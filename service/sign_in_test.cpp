// Sign-in by e-mailed code against the running service.

#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

using SignIn = ServiceFixture;

TEST_F(SignIn, HealthAnswersWithAndWithoutToken) {
  // The second token is one that the account endpoints refuse with a 401; health has to answer the
  // same with it as with none.
  for (std::optional<std::string> token :
       {std::optional<std::string>(), std::optional<std::string>("nonsense")}) {
    HttpReply health = call("GET", "/v1/health", std::nullopt, token);
    ASSERT_EQ(health.status, 200u);
    EXPECT_EQ(health.content_type, "application/json");
    EXPECT_EQ(health.json(), (json{{"ok", true}, {"api_version", 1}}));
  }
}

TEST_F(SignIn, CodeFromOutboxGivesSessionAndAccount) {
  HttpReply started = call("POST", "/v1/auth/start", json{{"email", " Ann@Example.com "}});
  ASSERT_EQ(started.status, 200u) << started.body;
  // Matches the default of `ServiceOptions::code_lifetime_secs`; the expiry tests below depend on
  // the same 600 seconds.
  EXPECT_EQ(started.json(), (json{{"expires_in_secs", 600}}));
  std::string code = last_code(outbox(), "ann@example.com");
  ASSERT_EQ(code.size(), 6u);

  HttpReply verified =
      call("POST", "/v1/auth/verify", verify_body("ann@example.com", code, "ep-ann"));
  ASSERT_EQ(verified.status, 200u) << verified.body;
  json session = verified.json();
  ASSERT_TRUE(session["token"].is_string());
  EXPECT_EQ(session["token"].get<std::string>().size(), 64u);
  EXPECT_EQ(session["user"]["email"], "ann@example.com");
  EXPECT_TRUE(session["user"]["id"].is_number_integer());
  EXPECT_TRUE(session["user"]["name"].is_null());
  EXPECT_TRUE(session["device_id"].is_number_integer());
  // The field is present as an empty array, not null or left out, for an account without
  // two-factor sign-in.
  EXPECT_EQ(session["backup_codes"], json::array());

  HttpReply me = call("GET", "/v1/me", std::nullopt, session["token"].get<std::string>());
  ASSERT_EQ(me.status, 200u) << me.body;
  // Compares the complete object, so a field added to or dropped from the account reply fails
  // here. The user object must equal the one the sign-in gave.
  EXPECT_EQ(me.json(), (json{{"user", session["user"]},
                             {"device_id", session["device_id"]},
                             {"devices", json::array({json{{"id", session["device_id"]},
                                                           {"name", "PC ep-ann"},
                                                           {"endpoint_id", "ep-ann"}}})},
                             {"totp", false},
                             {"totp_backups_left", 0}}));
}

TEST_F(SignIn, TokenIsNotStoredInClear) {
  json session = sign_in("ann@example.com");
  halt();
  std::string db = montaro::test::read_file(dir_.path() / "service" / "service.db");
  // In WAL mode a fresh write can sit in the "-wal" file until a checkpoint moves it into the main
  // one, so searching "service.db" alone could miss it. SQLite normally removes that file when the
  // last connection closes, hence the check that it exists.
  std::string wal = std::filesystem::exists(dir_.path() / "service" / "service.db-wal")
                        ? montaro::test::read_file(dir_.path() / "service" / "service.db-wal")
                        : "";
  std::string token = session["token"];
  // The `sessions` table is keyed by `token_hash`, so the string the client holds must appear in
  // neither file.
  EXPECT_EQ(db.find(token), std::string::npos);
  EXPECT_EQ(wal.find(token), std::string::npos);
}

TEST_F(SignIn, SessionSurvivesARestart) {
  json session = sign_in("ann@example.com");
  // Sessions are looked up in the database, so a token given out before the restart must still
  // find its row.
  restart();
  HttpReply me = call("GET", "/v1/me", std::nullopt, session["token"].get<std::string>());
  EXPECT_EQ(me.status, 200u) << me.body;
}

TEST_F(SignIn, RefusesWrongExpiredAndReusedCodes) {
  std::string code = request_code("ann@example.com");
  // Gives a six-digit code sure to differ from the mailed one: "000000", or "111111" in the rare
  // case that "000000" was drawn.
  std::string wrong = code == "000000" ? "111111" : "000000";
  HttpReply refused = call("POST", "/v1/auth/verify", verify_body("ann@example.com", wrong));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.json()["code"], "code_wrong");
  // The page recognises an e-mailed code that can no longer be used by this phrase.
  EXPECT_EQ(refused.json()["message"],
            "That code is wrong or has expired. Check the e-mail and try again.");
  // Shared by the used-up and the expired code. Unlike the message for a wrong guess it asks for a
  // new code, since reading the same e-mail again cannot help in either case.
  const std::string gone = "That code is wrong or has expired. Ask for a new one.";

  // A wrong guess below the limit leaves the right code usable, once.
  EXPECT_EQ(call("POST", "/v1/auth/verify", verify_body("ann@example.com", code)).status, 200u);
  HttpReply reused = call("POST", "/v1/auth/verify", verify_body("ann@example.com", code));
  EXPECT_EQ(reused.status, 400u);
  EXPECT_EQ(reused.json()["code"], "code_invalid");
  EXPECT_EQ(reused.json()["message"], gone);

  std::string later = request_code("ann@example.com");
  // Moves the service's clock to exactly the end of the lifetime. The code already counts as
  // expired at 600 seconds, while the next test accepts one at 599.
  now_ += 600;
  HttpReply expired = call("POST", "/v1/auth/verify", verify_body("ann@example.com", later));
  EXPECT_EQ(expired.status, 400u);
  EXPECT_EQ(expired.json()["code"], "code_expired");
  EXPECT_EQ(expired.json()["message"], gone);
}

TEST_F(SignIn, CodeIsValidUntilItsLifetimeEnds) {
  std::string code = request_code("ann@example.com");
  now_ += 599;
  EXPECT_EQ(call("POST", "/v1/auth/verify", verify_body("ann@example.com", code)).status, 200u);
}

TEST_F(SignIn, NewCodeReplacesTheEarlierOne) {
  std::string first = request_code("ann@example.com");
  std::string second = request_code("ann@example.com");
  // Two random codes can come out equal. The earlier one would then be the right one, so the
  // refusal is checked only when they differ.
  if (first != second) {
    HttpReply old = call("POST", "/v1/auth/verify", verify_body("ann@example.com", first));
    // The answer is "code_wrong" and not "code_invalid" because a code is still stored for the
    // address; only its value was replaced. This single wrong guess stays below the limit, so the
    // second code works afterwards.
    EXPECT_EQ(old.json()["code"], "code_wrong");
  }
  EXPECT_EQ(call("POST", "/v1/auth/verify", verify_body("ann@example.com", second)).status, 200u);
}

TEST_F(SignIn, WrongCodesAreRateLimited) {
  std::string code = request_code("ann@example.com");
  std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 1; i <= 5; ++i) {
    HttpReply refused = call("POST", "/v1/auth/verify", verify_body("ann@example.com", wrong));
    // Guesses 1 to 4 are plain 400s. The fifth reaches the limit and is itself answered with 429,
    // not just the one after it.
    EXPECT_EQ(refused.status, i < 5 ? 400u : 429u) << i;
    EXPECT_EQ(refused.json()["code"], i < 5 ? "code_wrong" : "too_many_attempts") << i;
  }
  // Locked out: even the right code is refused, and it is gone for good.
  HttpReply locked = call("POST", "/v1/auth/verify", verify_body("ann@example.com", code));
  EXPECT_EQ(locked.status, 429u);
  // Another address is not affected.
  sign_in("bob@example.com");

  // The clock stood still during the guesses, so 900 seconds later all five are out of the window
  // at once.
  now_ += 900;
  HttpReply gone = call("POST", "/v1/auth/verify", verify_body("ann@example.com", code));
  // By now the 600-second lifetime has passed as well, yet "code_expired" is not expected: the
  // lockout removed the code, so there is none left whose age could be judged.
  EXPECT_EQ(gone.json()["code"], "code_invalid");
  sign_in("ann@example.com");
}

// While wrong codes lock an address, no code that could not work is mailed, and every refusal
// tells how long the lock still lasts.
TEST_F(SignIn, NoCodeIsMailedWhileWrongCodesLockTheAddress) {
  // Counts the outbox lines for this address. `rfind` with position 0 matches only at the start of
  // a line, and the comparison adds 1 or 0.
  auto mailed = [this] {
    std::ifstream in(outbox());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.rfind("code for ann@example.com: ", 0) == 0;
    return count;
  };
  std::string code = request_code("ann@example.com");
  std::string wrong = code == "000000" ? "111111" : "000000";
  const std::int64_t first_wrong = now_;
  // The guesses fall at 0, 30, 60, 90 and 120 seconds, and the clock ends at 150. Spreading them
  // shows that the lock runs from the first guess: 900 seconds after it only four are left in the
  // window.
  for (int i = 0; i < 5; ++i) {
    call("POST", "/v1/auth/verify", verify_body("ann@example.com", wrong));
    now_ += 30;
  }
  // Taken once the lock is on, so a code mailed by any of the refused calls below would show up as
  // a difference.
  const int before = mailed();
  struct Case {
    std::int64_t since_first_wrong;
    const char* target;
    const char* message;
  };
  // The wait is the time left until 900 seconds, rounded up to whole minutes. At 150 there are 750
  // seconds left, 12.5 minutes, shown as 13; at 600 exactly 300 are left, shown as 5 and not 6; at
  // 841 and 899 the last 59 seconds and 1 second both show as 1, never 0.
  for (const Case& c : std::initializer_list<Case>{
           {150, "/v1/auth/start", "Too many wrong codes. Wait 13 minutes and try again."},
           {150, "/v1/auth/verify", "Too many wrong codes. Wait 13 minutes and try again."},
           {600, "/v1/auth/start", "Too many wrong codes. Wait 5 minutes and try again."},
           {841, "/v1/auth/start", "Too many wrong codes. Wait 1 minute and try again."},
           {899, "/v1/auth/verify", "Too many wrong codes. Wait 1 minute and try again."},
       }) {
    // Set from the first guess instead of added to, so each case stands on its own and does not
    // depend on the order of the rows.
    now_ = first_wrong + c.since_first_wrong;
    json body = std::string(c.target) == "/v1/auth/start" ? json{{"email", "ann@example.com"}}
                                                          : verify_body("ann@example.com", code);
    HttpReply refused = call("POST", c.target, body);
    EXPECT_EQ(refused.status, 429u) << c.target << " " << c.since_first_wrong;
    EXPECT_EQ(refused.json(), (json{{"code", "too_many_attempts"}, {"message", c.message}}))
        << c.target << " " << c.since_first_wrong;
  }
  EXPECT_EQ(mailed(), before);

  // The lock is over at exactly 900 seconds, and the calls refused in between have not made it
  // longer.
  now_ = first_wrong + 900;
  sign_in("ann@example.com");
  // The one new line comes from the sign-in just above, which also proves that the counter does
  // see a mailed code.
  EXPECT_EQ(mailed(), before + 1);
}

TEST_F(SignIn, CodeRequestsAreRateLimited) {
  for (int i = 0; i < 5; ++i) request_code("ann@example.com");
  // The sixth request in one window is refused. Its code, "too_many_requests", differs from the
  // "too_many_attempts" that wrong guesses lead to, so the two limits can be told apart.
  HttpReply refused = call("POST", "/v1/auth/start", json{{"email", "ann@example.com"}});
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.json()["code"], "too_many_requests");
  // An event exactly 900 seconds old no longer counts: `Store::tally_since` drops entries at the
  // boundary itself.
  now_ += 900;
  EXPECT_EQ(call("POST", "/v1/auth/start", json{{"email", "ann@example.com"}}).status, 200u);
}

TEST_F(SignIn, RefusesBadBodies) {
  // `message` is null where only the status and the error code matter.
  struct Case {
    const char* target;
    json body;
    const char* code;
    const char* message;
  };
  // The addresses cover a missing and a doubled "@", nothing before it, a blank, and two control
  // characters. A line break would split the outbox entry, which is one line per code, and some
  // terminals take U+009B as the start of a control sequence. The first verify body lacks two
  // fields; the message names `device_name`, so that one is checked before `endpoint_id`.
  const Case cases[] = {
      {"/v1/auth/start", json::object(), "bad_request", "missing field `email`"},
      {"/v1/auth/start", json{{"email", 5}}, "bad_request",
       "invalid type: `email` must be a string"},
      {"/v1/auth/start", json{{"email", "no-at-sign"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json{{"email", "a@b\nc"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json{{"email", "a@b\u009b2Jc"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json{{"email", "a b@c.d"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json{{"email", "a@b@c"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json{{"email", "@b.c"}}, "invalid_email", nullptr},
      {"/v1/auth/start", json::array({"ann@example.com"}), "bad_request", nullptr},
      {"/v1/auth/verify", json{{"email", "ann@example.com"}, {"code", "1"}}, "bad_request",
       "missing field `device_name`"},
      {"/v1/auth/verify",
       json{{"email", "ann@example.com"},
            {"code", std::string(65, '1')},
            {"device_name", "x"},
            {"endpoint_id", "y"}},
       "bad_request", "`code` is too long"},
  };
  for (const Case& c : cases) {
    HttpReply refused = call("POST", c.target, c.body);
    EXPECT_EQ(refused.status, 400u) << c.body.dump();
    EXPECT_EQ(refused.json()["code"], c.code) << c.body.dump();
    if (c.message) {
      EXPECT_EQ(refused.json()["message"], c.message);
    }
  }
}

}  // namespace
}  // namespace montaro::service::test
