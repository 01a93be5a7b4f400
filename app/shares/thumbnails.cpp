// Interim: no thumbnails yet; the share's files publish without them.
#include "app/shares/thumbnails.hpp"

namespace montaro::shares {

boost::asio::awaitable<bool> publish_share_thumbs(core::App&, engine::TransferEngine&, std::int64_t,
                                                  std::string, std::vector<engine::FileEntry>) {
  co_return false;
}

void forget_share_thumbs(core::App&, engine::TransferEngine&, std::int64_t) {}

std::string thumbs_ticket_for(const engine::TransferEngine&, std::int64_t) { return {}; }

}  // namespace montaro::shares
