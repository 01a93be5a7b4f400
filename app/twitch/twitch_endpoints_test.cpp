// Which id service, API and client id a request uses, by the environment of the moment.

#include <gtest/gtest.h>

#include "app/twitch/twitch_endpoints.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::twitch {
namespace {

using test::EnvGuard;

// One value of an address variable and what the reader must return for it; an empty optional
// leaves the variable unset.
struct BaseCase {
  const char* what;
  std::optional<std::string> env;
  std::string expected;  // "" with `use_default` false: the empty override itself
  bool use_default;
};

// Shared by both address variables, since they follow the same rules. The rows that fall back to
// the default are mostly near misses: addresses that look like this machine but name another host,
// or carry a port that isn't made of digits.
const std::vector<BaseCase>& base_cases() {
  static const std::vector<BaseCase> cases = {
      {"unset", std::nullopt, "", true},
      {"empty is used as it is", std::string(), "", false},
      {"https as given, no slash handling", std::string("https://example.test/"),
       "https://example.test/", false},
      {"HTTPS in capitals", std::string("HTTPS://example.test"), "HTTPS://example.test", false},
      {"plain http to 127.0.0.1", std::string("http://127.0.0.1:8443"), "http://127.0.0.1:8443",
       false},
      {"plain http to localhost with a path", std::string("http://localhost/x"),
       "http://localhost/x", false},
      {"plain http elsewhere", std::string("http://example.test"), "", true},
      {"loopback name as user info", std::string("http://localhost@example.test"), "", true},
      {"loopback as a prefix of the host", std::string("http://127.0.0.1.example.test"), "", true},
      {"loopback with a port that is no number", std::string("http://localhost:8x"), "", true},
      {"loopback with an empty port", std::string("http://localhost:"), "", true},
      {"another scheme", std::string("ftp://127.0.0.1"), "", true},
      {"no scheme", std::string("id.twitch.example"), "", true},
      {"not UTF-8", std::string("https://\xff.test"), "", true},
  };
  return cases;
}

TEST(TwitchEndpoints, BaseAddressesFollowTheEnvironmentButNeverInClearOffThisMachine) {
  // Pairs each variable with its reader and default, so that the table runs once for either
  // address.
  struct Var {
    const char* name;
    std::string (*read)();
    std::string_view fallback;
  };
  for (const Var& var :
       {Var{"MONTARO_TWITCH_ID_URL", &twitch_id_url, k_twitch_default_id_url},
        Var{"MONTARO_TWITCH_API_URL", &twitch_api_url, k_twitch_default_api_url}}) {
    for (const auto& c : base_cases()) {
      // Set anew for each case and gone at the end of the pass, so no case sees the value of
      // another.
      EnvGuard env(var.name, c.env);
      EXPECT_EQ(var.read(), c.use_default ? std::string(var.fallback) : c.expected)
          << var.name << ": " << c.what;
    }
  }
  // Spelled out here because the loop compares with the constants themselves and would not notice
  // a change to them.
  EXPECT_EQ(k_twitch_default_id_url, "https://id.twitch.tv");
  EXPECT_EQ(k_twitch_default_api_url, "https://api.twitch.tv");
}

TEST(TwitchEndpoints, ClientIdComesFromTheEnvironmentWhenNotEmptyElseTheBuildHasNone) {
  struct Case {
    std::optional<std::string> env;
    std::string expected;
  };
  // The third value is a UTF-8 lead byte followed by a character that can't continue it, so it
  // counts as unset. The last one shows that spaces are kept: the id isn't trimmed.
  const Case cases[] = {
      {std::nullopt, ""},
      {std::string(), ""},
      {std::string("\xc3("), ""},
      {std::string("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstuvwxyz0123"},
      {std::string(" padded "), " padded "},
  };
  for (const auto& c : cases) {
    EnvGuard env("MONTARO_TWITCH_CLIENT_ID", c.env);
    // An unset variable is named as such in the message, to tell it from an empty one.
    EXPECT_EQ(twitch_client_id(), c.expected) << c.env.value_or("(unset)");
  }
}

}  // namespace
}  // namespace montaro::twitch
