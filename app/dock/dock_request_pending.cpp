// Until the dock's pages and API are in, every request gets the not-found reply.

#include "app/dock/dock_request.hpp"

namespace montaro::dock {

boost::asio::awaitable<DockReply> dock_request(core::App&, DockRequest) {
  co_return dock_headers(404, k_dock_text, "Not found.");
}

}  // namespace montaro::dock
