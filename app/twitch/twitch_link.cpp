#include "app/twitch/twitch_link.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/open_browser.hpp"
#include "app/core/settings.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_http.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/async_mutex.hpp"

namespace montaro::twitch {
namespace {

// Tested in this order; each is a whole host and its slash, so no other host can pass.
constexpr std::array<std::string_view, 4> k_twitch_page_prefixes = {
    "https://www.twitch.tv/", "https://clips.twitch.tv/", "https://twitch.tv/",
    "https://id.twitch.tv/"};

// Deleted in this order; the first failure leaves the later ones in place.
constexpr std::array<std::string_view, 4> k_link_keys = {k_twitch_access, k_twitch_refresh,
                                                         k_twitch_user_id, k_twitch_login};

bool refused_byte(unsigned char c) { return c < 0x20 || c == 0x7f || c == ' ' || c == '"'; }

// U+0080 to U+009F, the second set of control characters, as UTF-8 writes them.
bool c1_control_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

boost::asio::awaitable<base::Status> twitch_disconnect(core::App& app) {
  std::shared_ptr<core::AppState> state = app.state();
  // Held to the end, so a token renewal never runs between the revocation and the deletions.
  base::AsyncMutex& token_lock = twitch_tables(*state).token_lock;
  co_await token_lock.async_lock(boost::asio::use_awaitable);
  base::AsyncMutex::Guard held(token_lock);
  if (std::optional<std::string> access = core::get_setting(*state, k_twitch_access)) {
    FormPairs pairs{{"client_id", twitch_client_id()}, {"token", std::move(*access)}};
    // Whatever Twitch answers, the link ends here.
    std::string url = twitch_id_url() + "/oauth2/revoke";
    (void)co_await twitch_post_form(app, std::move(url), std::move(pairs));
  }
  {
    auto connection = state->lock_database();
    for (std::string_view key : k_link_keys) {
      if (auto deleted = core::delete_setting(*connection, key); !deleted) {
        co_return base::fail(base::error_text(deleted.error()));
      }
    }
  }
  update_twitch_state(*state, [](TwitchState& s) { s = TwitchState{}; });
  emit_twitch_changed(state->events());
  co_return base::Status{};
}

void twitch_cancel(core::AppState& state) {
  update_twitch_state(state, [](TwitchState& s) { s.device.reset(); });
}

bool is_twitch_page(std::string_view url) {
  bool prefixed = false;
  for (std::string_view prefix : k_twitch_page_prefixes) {
    if (url.starts_with(prefix)) {
      prefixed = true;
      break;
    }
  }
  if (!prefixed) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (refused_byte(static_cast<unsigned char>(url[i])) || c1_control_at(url, i)) return false;
  }
  return true;
}

base::Status open_twitch_page(std::string_view url) {
  if (!is_twitch_page(url)) return base::fail("That isn't a Twitch page.");
  return core::open_in_browser(std::string(url));
}

}  // namespace montaro::twitch
