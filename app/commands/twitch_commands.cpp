// The Twitch section of the settings page: linking an account by a device code, ending the link
// or a pending sign-in, opening Twitch's pages, and the status of the link and its clips. No
// reply carries a token: the page learns only whether an account is linked and its name.

#include <string>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/twitch/sign_in.hpp"
#include "app/twitch/twitch_link.hpp"
#include "app/twitch/twitch_status.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

struct OpenTwitchPageArgs {
  std::string url;
};
constexpr auto json_record(const OpenTwitchPageArgs*) {
  return json::record<OpenTwitchPageArgs>("OpenTwitchPageArgs",
                                          json::field("url", &OpenTwitchPageArgs::url));
}

base::Result<twitch::TwitchStatus> twitch_status(Call& call, const NoArgs&) {
  auto status = twitch::twitch_status_reply(*call.state);
  if (!status) return base::fail(std::move(status).error());
  return std::move(status).value();
}

asio::awaitable<base::Result<twitch::TwitchStatus>> twitch_check_now(Call& call, const NoArgs&) {
  auto status = co_await twitch::twitch_check_now(call.app);
  if (!status) co_return base::fail(std::move(status).error());
  co_return std::move(status).value();
}

asio::awaitable<base::Result<twitch::DeviceCode>> twitch_connect(Call& call, const NoArgs&) {
  auto code = co_await twitch::twitch_connect(call.app, call.app.timers());
  if (!code) co_return base::fail(std::move(code).error());
  co_return std::move(code).value();
}

asio::awaitable<base::Result<Done>> twitch_disconnect(Call& call, const NoArgs&) {
  const base::Status done = co_await twitch::twitch_disconnect(call.app);
  if (!done) co_return base::fail(done.error());
  co_return Done{};
}

base::Result<Done> twitch_cancel(Call& call, const NoArgs&) {
  twitch::twitch_cancel(*call.state);
  return Done{};
}

base::Result<Done> open_twitch_page(Call&, const OpenTwitchPageArgs& args) {
  const base::Status opened = twitch::open_twitch_page(args.url);
  if (!opened) return base::fail(opened.error());
  return Done{};
}

}  // namespace

void add_twitch_commands(Dispatcher& dispatcher) {
  dispatcher.add("twitch_status", typed(twitch_status, ErrorReply::error_text));
  dispatcher.add("twitch_check_now", typed(twitch_check_now, ErrorReply::error_text));
  dispatcher.add("twitch_connect", typed(twitch_connect, ErrorReply::error_text));
  dispatcher.add("twitch_disconnect", typed(twitch_disconnect, ErrorReply::error_text));
  dispatcher.add("twitch_cancel", typed(twitch_cancel, ErrorReply::error_text));
  dispatcher.add("open_twitch_page", typed(open_twitch_page, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
