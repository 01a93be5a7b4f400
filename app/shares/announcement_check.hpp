#pragma once
// Keeping this PC's share announcements on the service. Every announcement this PC stored is looked
// for again in its workspace's document list (one list per workspace, from the cache that the
// change feed empties on every change); one that is gone, holds another text or names another
// writer is written again, so the others never lose a folder this PC still shares, and the share
// shows as announced again only once it is back.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "app/core/share_table.hpp"
#include "app/server/records.hpp"

namespace montaro::core {
class App;
}  // namespace montaro::core

namespace montaro::shares {

// What this PC stored, from the service's answer to its write.
core::StoredAnnouncement stored_announcement(std::int64_t workspace, const server::Doc& stored);

// The list, bodies as stored, still holds the document exactly as this PC wrote it.
bool still_stored(const core::StoredAnnouncement& mine, const std::vector<server::Doc>& docs);

// One look over every share's stored announcement, writing again those that went or changed.
boost::asio::awaitable<void> restore_announcements(core::App& app);

}  // namespace montaro::shares
