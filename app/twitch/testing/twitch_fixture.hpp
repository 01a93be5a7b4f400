#pragma once
// An application over a real montaro.db pointed at a plain-http stand-in Twitch on 127.0.0.1,
// for the tests of the Twitch link.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/core/settings.hpp"
#include "app/obs/testing/flag_fixture.hpp"
#include "app/twitch/twitch_http.hpp"
#include "app/twitch/twitch_replies.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/twitch_stand_in.hpp"

namespace montaro::twitch::testing {

class TwitchFixture {
 public:
  std::optional<std::string> setting(std::string_view key) {
    return core::get_setting(*app.state, key);
  }

  // Linked through the stand-in's device grant, the tokens stored as a sign-in stores them.
  void sign_in() {
    auto device = app.run(twitch_post_form(app.app, twitch.url() + "/oauth2/device",
                                           {{"client_id", twitch.client_id()}, {"scopes", ""}}));
    ASSERT_TRUE(device) << device.error();
    auto code = read_device_reply(device->body);
    ASSERT_TRUE(code) << code.error();
    auto tokens =
        app.run(twitch_post_form(app.app, twitch.url() + "/oauth2/token",
                                 {{"client_id", twitch.client_id()},
                                  {"scopes", ""},
                                  {"device_code", code->device_code},
                                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    ASSERT_TRUE(tokens) << tokens.error();
    ASSERT_EQ(tokens->status, 200);
    ASSERT_TRUE(save_twitch_tokens(*app.state, tokens->body));
  }

  obs::testing::FlagFixture app;
  test::TwitchStandIn twitch{test::Transport::plain};
  test::EnvGuard id_url{"MONTARO_TWITCH_ID_URL", twitch.url()};
  test::EnvGuard api_url{"MONTARO_TWITCH_API_URL", twitch.url()};
  test::EnvGuard client_id{"MONTARO_TWITCH_CLIENT_ID", twitch.client_id()};
};

}  // namespace montaro::twitch::testing
