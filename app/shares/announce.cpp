// Interim: announcing and unsharing come with the share rows.
#include "app/shares/announce.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"

namespace montaro::shares {

boost::asio::awaitable<void> announce_share(core::App&, std::int64_t) { co_return; }

boost::asio::awaitable<base::Expected<void, std::string>> drop_share(core::App&, std::int64_t) {
  co_return base::Failure<std::string>{"This part of Montaro isn't built yet (shared folders)."};
}

std::optional<std::string> share_doc_id(core::AppState&, std::int64_t) { return std::nullopt; }

}  // namespace montaro::shares
