#pragma once
// Thumbnails of a published share: one PNG per picture or video, published as the share's second
// collection ("t" and the share id) so other PCs fetch them by ticket without the files.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/blobs/snapshot.hpp"

namespace montaro::core {
class App;
class AppState;
}
namespace montaro::engine {
class TransferEngine;
}

namespace montaro::shares {

// Makes missing thumbnails, removes those of files that are gone, and publishes the thumbnail
// collection when it changed; true when its root changed. Never fails.
boost::asio::awaitable<bool> publish_share_thumbs(core::App& app, engine::TransferEngine& engine,
                                                  std::int64_t share_id, std::string folder,
                                                  std::vector<engine::blobs::FileEntry> files);

// Stops offering the share's thumbnail collection and deletes its thumbnail folder; reports
// nothing. Blocking (the engine's publish lock, the folder's removal): coroutines run it on the
// blocking pool.
void forget_share_thumbs(core::App& app, engine::TransferEngine& engine, std::int64_t share_id);

// A ticket for the share's last thumbnail collection with this PC's current address; empty when
// it has none, or when that collection holds no thumbnail.
std::string thumbs_ticket_for(core::AppState& state, const engine::TransferEngine& engine, std::int64_t share_id);

}  // namespace montaro::shares
