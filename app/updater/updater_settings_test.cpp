/*
 * Tests how the endpoint, key and CA file are chosen from the build's values, the environment and
 * a test host. Most cases pass their inputs straight to updater_from; one goes through updater_for
 * with a real environment variable and the process-wide test host. The JSON host file's parser is
 * covered at the end.
 */
#include "app/updater/updater_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/updater/update_host_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::updater {
namespace {

// The trailing slash is there to exercise the trimming, since the expected endpoints have just
// one. The key is filler: updater_from copies it without looking inside.
const BuiltUpdater k_built{"https://updates.example/", std::string(152, 'A')};

// The environment is optional so that an unset variable and an empty one are separate cases.
struct EnvCase {
  const char* name;
  std::optional<std::string> env;
  std::string endpoint;
};

class EndpointFromEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EndpointFromEnv, ReplacesTheBuiltOneOnlyWithAnHttpsAddress) {
  const EnvCase& c = GetParam();
  std::optional<std::string_view> env;
  // Only a view of the parameter's string, which outlives the call below.
  if (c.env) env = *c.env;
  auto settings = updater_from(k_built, env, std::nullopt);
  ASSERT_TRUE(settings) << settings.error().full_text();
  EXPECT_EQ(settings->endpoint, c.endpoint);
  EXPECT_EQ(settings->public_key, k_built.public_key);
  EXPECT_EQ(settings->current_version, MONTARO_VERSION);
  EXPECT_EQ(settings->time_limit, std::chrono::seconds(60));
  EXPECT_EQ(settings->max_reply_bytes, std::size_t{1} << 20);
  EXPECT_EQ(settings->ca_file, std::nullopt);
}

// Values that don't count leave the built endpoint in place without an error. "https:/" is one
// character short of the prefix, the upper-case scheme fails the byte comparison, and the byte
// 0xff can't occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointFromEnv,
    ::testing::Values(
        EnvCase{"Unset", std::nullopt, "https://updates.example/latest.json"},
        EnvCase{"Https", "https://127.0.0.1:8443/other.json", "https://127.0.0.1:8443/other.json"},
        EnvCase{"Http", "http://127.0.0.1:8080/latest.json", "https://updates.example/latest.json"},
        EnvCase{"UpperCase", "HTTPS://127.0.0.1/latest.json",
                "https://updates.example/latest.json"},
        EnvCase{"Short", "https:/", "https://updates.example/latest.json"},
        EnvCase{"Empty", "", "https://updates.example/latest.json"},
        EnvCase{"NotUnicode", "https://127.0.0.1/\xff", "https://updates.example/latest.json"}),
    [](const ::testing::TestParamInfo<EnvCase>& entry) { return std::string(entry.param.name); });

// The bracket is never closed. The address has the right prefix and is valid UTF-8, so it counts,
// and its parse error is reported instead of falling back to the built endpoint.
TEST(UpdaterFrom, AnHttpsAddressThatDoesNotParseFailsWithTheParsersText) {
  auto settings = updater_from(k_built, std::string_view("https://[::1/latest.json"), std::nullopt);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().full_text(), "Bad IPv6 address");
}

TEST(UpdaterFrom, ACopyWithoutAnUpdateHostSaysSo) {
  auto settings = updater_from(BuiltUpdater{}, std::nullopt, std::nullopt);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().full_text(), "This copy of Montaro has no update host.");
  // The environment's address still counts, for a test host.
  auto moved = updater_from(BuiltUpdater{}, std::string_view("https://127.0.0.1:1/latest.json"),
                            std::nullopt);
  // Success here shows that a missing built host is no error once the environment supplies an
  // address.
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->endpoint, "https://127.0.0.1:1/latest.json");
}

TEST(UpdaterFrom, ATestHostBringsItsCaAndKey) {
  auto settings = updater_from(k_built, std::nullopt, UpdateHostForTests{"/tmp/ca.pem", "KEY"});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->ca_file, "/tmp/ca.pem");
  EXPECT_EQ(settings->public_key, "KEY");
  // A CA file without a key must leave the built key in force.
  auto ca_only = updater_from(k_built, std::nullopt, UpdateHostForTests{"/tmp/ca.pem", {}});
  ASSERT_TRUE(ca_only);
  EXPECT_EQ(ca_only->public_key, k_built.public_key);
}

TEST(UpdaterFor, ReadsTheEnvironmentAndTheTestHost) {
  test::EnvGuard env("MONTARO_UPDATE_URL", "https://127.0.0.1:9/latest.json");
  set_update_host_for_tests({"/tmp/ca.pem", std::nullopt});
  auto settings = updater_for();
  // Reset before the assertions: a failed ASSERT returns from the test at once and would leave the
  // host set for later tests in the process.
  reset_update_host_for_tests();
  ASSERT_TRUE(settings) << settings.error().full_text();
  EXPECT_EQ(settings->endpoint, "https://127.0.0.1:9/latest.json");
  EXPECT_EQ(settings->ca_file, "/tmp/ca.pem");
}

TEST(UpdateHostFile, ReadsStrictly) {
  auto host = update_host_from_json(R"({"caFile":"/x/ca.pem","publicKey":"K"})");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->ca_file, "/x/ca.pem");
  EXPECT_EQ(host->public_key, "K");
  EXPECT_TRUE(update_host_from_json(R"({"caFile":"/x/ca.pem"})"));
  // In order: no CA file, an empty one, the key given twice, an array in place of the object, and
  // text that breaks off.
  for (const char* bad : {R"({"publicKey":"K"})", R"({"caFile":""})",
                          R"({"caFile":"a","caFile":"b"})", "[\"a\",null]", "{"}) {
    EXPECT_FALSE(update_host_from_json(bad)) << bad;
  }
  test::TempDir dir;
  // A file that isn't there must come back as a failed Result.
  EXPECT_FALSE(read_update_host_file(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace montaro::updater
