// The page's flag buttons: obs_action runs one button by its 0-based position, flag_now the first
// button that places a flag. Each answers the sentence the user sees, or fails with it.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/commands/arg_records.hpp"
#include "app/commands/args.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/flags.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

struct ObsActionArgs {
  Usize n;
};
constexpr auto json_record(const ObsActionArgs*) {
  return json::record<ObsActionArgs>("ObsActionArgs", json::field("n", &ObsActionArgs::n));
}

// The page shows a failed button's sentence itself, so nothing goes to the activity log here.
asio::awaitable<base::Result<std::string>> run_button(core::App& app, std::uint64_t n) {
  // Past the largest index any list can have, a number is as missing as 16.
  const auto index = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  auto done = co_await obs::run_binding(app, index);
  if (!done) co_return base::fail(std::move(done).error());
  co_return std::move(done).value();
}

asio::awaitable<base::Result<std::string>> obs_action(Call& call, const ObsActionArgs& args) {
  co_return co_await run_button(call.app, args.n.value);
}

asio::awaitable<base::Result<std::string>> flag_now(Call& call, const NoArgs&) {
  const std::vector<obs::Binding> buttons = obs::load_bindings(*call.state);
  const auto first_flag = std::find_if(buttons.begin(), buttons.end(),
                                       [](const obs::Binding& b) { return b.action == "flag"; });
  // Without a flag button the first button runs, whatever it does.
  const std::uint64_t index =
      first_flag == buttons.end() ? 0 : static_cast<std::uint64_t>(first_flag - buttons.begin());
  co_return co_await run_button(call.app, index);
}

}  // namespace

void add_obs_flag_commands(Dispatcher& dispatcher) {
  dispatcher.add("obs_action", typed(obs_action, ErrorReply::error_text));
  dispatcher.add("flag_now", typed(flag_now, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
