#pragma once
// The thumbnail stage of one publish, as one blocking run: make the missing thumbnails, prune
// the ones of files that are gone, and publish the thumbnail collection when it changed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shares/detail/thumb_state.hpp"
#include "engine/blobs/snapshot.hpp"

namespace montaro::engine {
class TransferEngine;
}

namespace montaro::shares::detail {

// The engine's collection key of a share's thumbnails: "t" and the share id.
std::string thumbs_key(std::int64_t share_id);

// True when the thumbnail collection's root changed. Blocking; never fails. `memory` is the
// application's (thumb_state.hpp).
bool run_thumb_stage(engine::TransferEngine& engine, base::Guarded<ThumbState>& memory,
                     const std::filesystem::path& data_folder, std::int64_t share_id,
                     const std::filesystem::path& folder,
                     const std::vector<engine::blobs::FileEntry>& files);

}  // namespace montaro::shares::detail
