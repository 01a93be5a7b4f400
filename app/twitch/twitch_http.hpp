#pragma once
// The one HTTP client of every Twitch request, and the form post to Twitch's id service. The
// client follows no redirect (the tokens and the Authorization header never reach another host),
// reads at most 4 MiB of a reply and gives each whole request 20 s.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/twitch/form_encode.hpp"
#include "base/result.hpp"
#include "json/value.hpp"

namespace montaro::core {
class App;
}
namespace montaro::server {
class HttpClient;
}

namespace montaro::twitch {

inline constexpr std::size_t k_twitch_reply_cap = std::size_t{4} << 20;

// Made once, on first use by whichever request comes first; lives until the process ends.
server::HttpClient& twitch_http_client();

// "Couldn't reach Twitch: {}" with the client's description of the failure, addresses redacted.
std::string twitch_unreachable(std::string_view description);

struct TwitchReply {
  std::uint16_t status = 0;
  json::Value body;  // null when the body could not be read whole or is not JSON
};

// Posts the pairs, form-encoded, with only the Content-Type header. Every status comes back as a
// reply; only a failure to get one is the error (`twitch_unreachable`). Runs the exchange on the
// blocking pool.
boost::asio::awaitable<base::Expected<TwitchReply, std::string>> twitch_post_form(core::App& app,
                                                                                  std::string url,
                                                                                  FormPairs pairs);

struct TwitchGetReply {
  std::uint16_t status = 0;
  std::string body;
  // Set when the status came but the body could not be read whole (cut off, over the cap): the
  // client's own description of that.
  std::optional<std::string> body_error;
};

// A GET with the headers Client-Id and then Authorization "Bearer {token}", nothing else. The
// error is `twitch_unreachable`'s text.
boost::asio::awaitable<base::Expected<TwitchGetReply, std::string>> twitch_http_get(
    core::App& app, std::string url, std::string client_id, std::string access_token);

}  // namespace montaro::twitch
