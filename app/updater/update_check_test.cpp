/*
 * Runs check_for_update against a local TLS host that gives scripted replies, covering no update,
 * an offered one and the failures. UpdateCheck supplies settings that point at the host and trust
 * its certificate authority; its check() queues one reply and makes one request. The failing
 * replies form a table run by a single parameterized test, while the time limit and the
 * certificate cases change the settings and so stand alone.
 */
#include "app/updater/update_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_fixture.hpp"

namespace montaro::updater {
namespace {

using test::HttpFixture;
using test::ScriptedReply;
using test::Transport;

// The version is pasted in without escaping, so it must not hold quotes or backslashes.
std::string served_manifest(const std::string& version) {
  return R"({"version":")" + version +
         R"(","notes":"Notes.","pub_date":"2026-12-01",)"
         R"("platforms":{"linux-x86_64":{"url":"https://h/l","signature":"c2ln"}}})";
}

class UpdateCheck : public ::testing::Test {
 protected:
  // Without the fixture's ca_file the TLS handshake would fail before a reply is read. Fields not
  // set here keep their defaults, the time limit and reply cap among them.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = host_.url() + "/latest.json";
    s.current_version = "0.4.8";
    s.ca_file = host_.ca_file();
    return s;
  }
  base::Result<std::optional<FoundUpdate>> check(ScriptedReply reply) {
    host_.push(std::move(reply));
    return check_for_update(settings());
  }

  HttpFixture host_{Transport::tls};
};

// Two different answers lead to an empty result: a 204 without a manifest, and a manifest whose
// version equals the running 0.4.8.
TEST_F(UpdateCheck, NoContentAndAnEqualVersionAreUpToDate) {
  for (auto reply :
       {ScriptedReply::with(204, ""), ScriptedReply::with(200, served_manifest("0.4.8"))}) {
    auto found = check(reply);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_FALSE(found->has_value());
  }
  // One request per check: neither answer caused a retry.
  const auto asked = host_.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].target, "/latest.json");
}

TEST_F(UpdateCheck, ANewerVersionIsOffered) {
  auto found = check(ScriptedReply::with(200, served_manifest("0.5.0")));
  ASSERT_TRUE(found) << found.error().full_text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.5.0");
  EXPECT_EQ((*found)->current, "0.4.8");
  EXPECT_EQ((*found)->notes, "Notes.");
  EXPECT_EQ((*found)->url, "https://h/l");
}

struct Failing {
  const char* name;
  ScriptedReply reply;
  std::string error;  // the failure's text begins so
};

class UpdateCheckFails : public UpdateCheck, public ::testing::WithParamInterface<Failing> {};

// Compares only the start of the message, since what follows can come from a library, but requires
// the whole text to be free of line breaks.
TEST_P(UpdateCheckFails, WithOneLine) {
  auto found = check(GetParam().reply);
  ASSERT_FALSE(found);
  const std::string text = found.error().full_text();
  EXPECT_TRUE(text.starts_with(GetParam().error)) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// Sent with status 200, so it gets past the status test and fails only when the body is read as a
// manifest.
ScriptedReply html() {
  ScriptedReply reply = ScriptedReply::with(200, "<!doctype html><p>Moved</p>");
  reply.headers.emplace_back("Content-Type", "text/html");
  return reply;
}

// TooLarge sends 1,048,577 spaces, one byte above 1 MiB, to go past the default reply cap.
// RedirectToPlainHttp shows that https only also holds for the target of a redirect: the transfer
// fails on the protocol, so the check reports an unreachable host and not a 302.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckFails,
    ::testing::Values(
        Failing{"ServerError", ScriptedReply::with(500, "oops"), "The update host answered 500."},
        Failing{"NotFound", ScriptedReply::with(404, ""), "The update host answered 404."},
        Failing{"Html", html(), "The update manifest doesn't read: expected value"},
        Failing{"BadVersion", ScriptedReply::with(200, served_manifest("five")),
                "The update manifest's version \"five\" is not a semantic version."},
        Failing{"TooLarge", ScriptedReply::with(200, std::string((std::size_t{1} << 20) + 1, ' ')),
                "Couldn't read the update host's answer: error reading response body"},
        Failing{"RedirectToPlainHttp",
                ScriptedReply::redirect(302, "http://127.0.0.1:1/latest.json"),
                "Couldn't reach the update host: Unsupported protocol"}),
    [](const ::testing::TestParamInfo<Failing>& entry) { return std::string(entry.param.name); });

// The host would answer after 30 s, but the limit of 200 ms ends the transfer first, so the valid
// manifest is never offered.
TEST_F(UpdateCheck, AStalledHostRunsIntoTheTimeLimit) {
  ScriptedReply stalled = ScriptedReply::with(200, served_manifest("0.5.0"));
  stalled.delay = std::chrono::seconds(30);
  host_.push(stalled);
  UpdaterSettings s = settings();
  s.time_limit = std::chrono::milliseconds(200);
  auto found = check_for_update(s);
  ASSERT_FALSE(found);
  EXPECT_TRUE(
      found.error().full_text().starts_with("Couldn't reach the update host: Timeout was reached"))
      << found.error().full_text();
}

// The queued reply would be a valid offer, so the failure comes from the certificate alone.
TEST_F(UpdateCheck, AnotherCaIsNotTrusted) {
  host_.push(ScriptedReply::with(200, served_manifest("0.5.0")));
  UpdaterSettings s = settings();
  s.ca_file.reset();  // the system's store, which never signed the fixture's certificate
  auto found = check_for_update(s);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().full_text().starts_with("Couldn't reach the update host:"));
}

}  // namespace
}  // namespace montaro::updater
