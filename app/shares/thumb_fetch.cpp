/*
 * Fetches thumbnails from another PC and moves the ones that pass a check into the local cache.
 * request_share_thumbs asks the gate, then spawns fetch_share_thumbs, which runs
 * fetch_thumbs_blocking on the blocking pool: read the catalog, transfer the wanted names into a
 * work folder, check them, place them. The gate's state is locked briefly at the start and again
 * at the end, not during the transfer. Each start the gate lets through must be paired with
 * end_thumb_fetch, or that document id stays in flight and later requests for it are refused.
 */
#include "app/shares/thumb_fetch.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <set>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/transfer_engine.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/detail/thumb_read.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_gate.hpp"
#include "app/shares/thumb_names.hpp"
#include "app/shares/thumb_png.hpp"
#include "base/beneath.hpp"
#include "base/remove_tree.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/fetch.hpp"
#include "engine/share_catalog.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The names of the thumbnails to fetch: each asked-for hash that can name a file, once, whose
// thumbnail the collection lists at no more than the size limit.
std::vector<std::string> wanted_names(const std::vector<engine::blobs::CatalogEntry>& catalog,
                                      const std::vector<std::string>& hashes) {
  std::set<std::string> offered;
  for (const auto& entry : catalog) {
    // An entry of exactly 1,000,000 bytes still qualifies. place_checked applies the same limit
    // again to the file that arrived.
    if (entry.size <= k_thumb_max_bytes) offered.insert(entry.path);
  }
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& hash : hashes) {
    // This test has to come before thumb_name, which appends ".png" to whatever it gets: "../../x"
    // would become the path "../../x.png".
    if (!is_thumb_hash(hash)) continue;
    std::string name = thumb_name(hash);
    // The insert reports false for a repeated hash, so the result keeps the order of the request
    // with each name once.
    if (offered.contains(name) && taken.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// Moves `name` from `from` into `to` unless something already stands there under that name.
bool move_without_replacing(int from, int to, const std::string& name) {
  // The flag makes the kernel check and move in one step, so no file can appear under the name
  // between a look and the rename.
  if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a missing flag or system call leads to the fallback; any other error, such as EEXIST for
  // a name already taken, means not moved.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces either.
  if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) return false;
  (void)::unlinkat(from, name.c_str(), 0);
  // The link already stands in the cache, so a failed unlink still counts as moved; the leftover
  // name goes with the work folder.
  return true;
}

// Each arrived thumbnail that is a PNG within bounds, moved into the cache; how many moved.
std::size_t place_checked(const fs::path& arrived, const fs::path& cache,
                          const std::vector<std::string>& names) {
  std::error_code ec;
  // The error is not read here: a cache folder that could not be made shows up as a failed open
  // below.
  fs::create_directories(cache, ec);
  auto from = base::open_folder(arrived);
  auto to = base::open_folder(cache);
  if (!from || !to) return 0;
  std::size_t placed = 0;
  for (const std::string& name : names) {
    auto bytes = detail::read_thumb_file(from->get(), name, k_thumb_max_bytes);
    // A file that cannot be read within the limit or is no PNG is passed over without ending the
    // loop.
    if (!bytes || !is_thumb_png(*bytes)) continue;
    // A name already in the cache is not counted, so a fetch that finds all of them there yields
    // 0.
    if (move_without_replacing(from->get(), to->get(), name)) ++placed;
  }
  return placed;
}

bool make_thumb_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec;
}

}  // namespace

std::optional<std::size_t> fetch_thumbs_blocking(engine::TransferEngine& engine,
                                                 const fs::path& data_folder,
                                                 const std::string& doc_id,
                                                 const std::string& ticket,
                                                 const std::vector<std::string>& hashes) {
  auto parsed = engine::blobs::parse_ticket(ticket);
  if (!parsed || !engine.endpoint()) return std::nullopt;
  auto catalog = engine::fetch_catalog(engine, ticket);
  if (!catalog) return std::nullopt;
  const std::vector<std::string> names = wanted_names(*catalog, hashes);
  // Zero, unlike nullopt, means the catalog was read and there was nothing to take; no work folder
  // has been made yet.
  if (names.empty()) return 0;

  const fs::path work = data_folder / "pulls" / thumbs_work_name(doc_id);
  // The store and the arrivals are siblings, so clearing the arrivals of an earlier try leaves its
  // store in place.
  const fs::path store = work / "store";
  const fs::path arrived = work / "arrived";
  // What an earlier try left in the arrival folder was never checked: it goes.
  if (!base::remove_tree_no_follow(arrived)) return std::nullopt;
  if (!make_thumb_folder(store) || !make_thumb_folder(arrived)) return std::nullopt;
  engine::FetchInputs inputs;
  inputs.chosen = names;
  auto report =
      engine::fetch_with_store(store, *engine.endpoint(), *parsed, arrived, std::move(inputs));
  if (!report) return std::nullopt;
  // Placing comes before the work folder is removed, because the files are moved out of its
  // arrival folder.
  const std::size_t placed = place_checked(arrived, thumb_cache_folder(data_folder), names);
  (void)base::remove_tree_no_follow(work);
  return placed;
}

asio::awaitable<void> fetch_share_thumbs(core::App& app, std::string doc_id, std::string ticket,
                                         std::vector<std::string> hashes) {
  auto state = app.state();
  if (!state) co_return;
  std::optional<std::size_t> placed;
  if (std::shared_ptr<core::TransferEngine> running = state->engine_if_running();
      running && running->transfer() != nullptr) {
    // The strings and hashes are captured by reference because they live in this coroutine's
    // frame, which waits for the work; running is copied so that the engine stays alive during the
    // call.
    auto work = [running, data_folder = state->data_folder(), &doc_id, &ticket, &hashes] {
      return fetch_thumbs_blocking(*running->transfer(), data_folder, doc_id, ticket, hashes);
    };
    try {
      placed = co_await runtime::spawn_blocking(app.runtime(), std::move(work));
    } catch (const std::exception&) {
      // Swallowing the exception lets control reach end_thumb_fetch below; otherwise the id would
      // remain in flight.
      placed.reset();
    }
  }
  {
    auto held = detail::thumb_state(*state).lock();
    end_thumb_fetch(*held, doc_id);
  }
  if (placed && *placed > 0) (void)state->events().emit("thumbs-changed", "null");
}

void request_share_thumbs(core::App& app, std::string doc_id, std::string ticket,
                          std::vector<std::string> hashes) {
  auto state = app.state();
  // Tested before the gate, so an empty request does not use up the 60 second pause for its id.
  if (!state || ticket.empty() || hashes.empty()) return;
  const auto now = state->services().clock.steady_now();
  {
    auto held = detail::thumb_state(*state).lock();
    if (!begin_thumb_fetch(*held, doc_id, now)) return;
  }
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  // The coroutine is detached and holds app by reference, so app has to outlive the fetch; the
  // other arguments are moved in.
  asio::co_spawn(strand,
                 fetch_share_thumbs(app, std::move(doc_id), std::move(ticket), std::move(hashes)),
                 asio::detached);
}

}  // namespace montaro::shares
