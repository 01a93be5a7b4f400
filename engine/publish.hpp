#pragma once
// Publishing a folder as a share collection, and forgetting a published key.

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/blobs/snapshot.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::engine {

// Hashes new and changed files (unchanged ones are taken over from `previous` unread), stores
// the collection with its catalog and manifest, tags it "share:<key>" and tells the registry.
// Only regular files are published; pipes, sockets and devices are left out. A file is read no
// further than the size the listing saw. Once `stop` is requested the publish ends between files
// or reads, changing no tag, with the code std::errc::operation_canceled.
// Blocking: callers on the runtime run it on the blocking pool.
base::Result<blobs::Snapshot> publish_collection(
    std::chrono::nanoseconds settle, std::optional<std::chrono::nanoseconds> hashing_budget,
    TransferEngine& engine, std::string_view key, const std::filesystem::path& folder,
    const std::optional<std::set<std::string>>& added,
    const std::optional<blobs::Snapshot>& previous, std::stop_token stop = {});

// Deletes both tags of the key and its registry entry.
base::Status forget_share(TransferEngine& engine, std::string_view key);

}  // namespace montaro::engine
