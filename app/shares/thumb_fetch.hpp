#pragma once
// Fetching the thumbnails this PC lacks from another PC's thumbnail collection into the cache.
// The engine places them in a working folder under "pulls"; only PNGs the listing asked for then
// move into the cache, and never over a file that stands there.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace montaro::core {
class App;
}
namespace montaro::engine {
class TransferEngine;
}

namespace montaro::shares {

// Starts a fetch of the announcement's thumbnails for `hashes` unless one runs for it or one
// started less than 60 seconds ago; returns at once. Emits "thumbs-changed" when the fetch placed
// at least one.
void request_share_thumbs(core::App& app, std::string doc_id, std::string ticket,
                          std::vector<std::string> hashes);

// The fetch the gate starts; it counts the fetch as ended when done, however it ended.
boost::asio::awaitable<void> fetch_share_thumbs(core::App& app, std::string doc_id,
                                                std::string ticket,
                                                std::vector<std::string> hashes);

// The fetch's blocking work: how many thumbnails entered the cache, or none when the catalog or
// the transfer failed (the working folder then stays for the next try).
std::optional<std::size_t> fetch_thumbs_blocking(engine::TransferEngine& engine,
                                                 const std::filesystem::path& data_folder,
                                                 const std::string& doc_id,
                                                 const std::string& ticket,
                                                 const std::vector<std::string>& hashes);

}  // namespace montaro::shares
