#include "app/shares/thumbnails.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/detail/thumb_stage.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/thumb_folders.hpp"
#include "engine/publish.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

boost::asio::awaitable<bool> publish_share_thumbs(core::App& app, engine::TransferEngine& engine,
                                                  std::int64_t share_id, std::string folder,
                                                  std::vector<engine::blobs::FileEntry> files) {
  auto state = app.state();
  if (!state) co_return false;
  // Thumbnails are made, files listed and the collection published on the blocking pool.
  auto stage = [&engine, state, share_id, folder = std::move(folder), files = std::move(files)] {
    return detail::run_thumb_stage(engine, detail::thumb_state(*state), state->data_folder(), share_id, folder,
                                   files);
  };
  try {
    co_return co_await runtime::spawn_blocking(app.runtime(), std::move(stage));
  } catch (const std::exception&) {
    co_return false;
  }
}

void forget_share_thumbs(core::App& app, engine::TransferEngine& engine, std::int64_t share_id) {
  auto state = app.state();
  if (state) {
    auto held = detail::thumb_state(*state).lock();
    held->thumb_snapshots.erase(share_id);
  }
  (void)engine::forget_share(engine, detail::thumbs_key(share_id));
  if (state) {
    std::error_code ec;
    std::filesystem::remove_all(thumbs_folder(state->data_folder(), share_id), ec);
  }
}

std::string thumbs_ticket_for(core::AppState& state, const engine::TransferEngine& engine, std::int64_t share_id) {
  std::optional<std::string> root;
  {
    auto held = detail::thumb_state(state).lock();
    // A collection that holds no thumbnail (every one failed, or all were pruned) offers nothing
    // to fetch: other PCs would only fetch its empty parts, and list them as sends of the share.
    auto it = held->thumb_snapshots.find(share_id);
    if (it != held->thumb_snapshots.end() && !it->second.files.empty()) root = it->second.root;
  }
  if (!root) return {};
  auto ticket = engine::ticket_for_root(engine, *root);
  return ticket ? std::move(*ticket) : std::string();
}

}  // namespace montaro::shares
