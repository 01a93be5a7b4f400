/*
 * Finds which of a folder's files belong to a share by comparing path keys of whole paths.
 * shared_paths_among hands the comparison to the share table as a job; shared_paths_in turns each
 * share into a claim, then tries every path against the claims.
 */
#include "app/shares/shared_paths.hpp"

#include <optional>
#include <unordered_set>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shares/path_key.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

std::set<std::string> shared_paths_in(const core::ShareTable::Map& entries, const std::string& folder,
                                      const std::vector<std::string>& paths) {
  struct Claim {
    std::string prefix;
    std::optional<std::unordered_set<std::string>> files;  // none: not yet published
  };
  std::vector<Claim> claims;
  for (const auto& [id, entry] : entries) {
    // The closing separator keeps a share of "d:\work" from claiming files under "d:\work2".
    Claim claim{path_key(entry.folder) + "\\", std::nullopt};
    if (entry.published && entry.snapshot) {
      claim.files.emplace();
      for (const auto& file : entry.snapshot->files) claim.files->insert(path_key(file.path));
    }
    claims.push_back(std::move(claim));
  }
  const std::string base = path_key(folder);
  std::set<std::string> shared;
  for (const std::string& path : paths) {
    const std::string full = base + "\\" + path_key(path);
    for (const Claim& claim : claims) {
      if (!full.starts_with(claim.prefix)) continue;
      // A claim that lacks the file does not end the search, since a share nested inside this one
      // may still list it.
      if (!claim.files || claim.files->contains(full.substr(claim.prefix.size()))) {
        shared.insert(path);
        break;
      }
    }
  }
  return shared;
}

asio::awaitable<std::set<std::string>> shared_paths_among(core::App& app, std::string folder,
                                                          std::vector<std::string> paths) {
  auto state = app.state();
  if (!state) co_return std::set<std::string>{};
  // The references stay valid because the parameters live in the coroutine's frame, which waits
  // for the job.
  auto compare = [&folder, &paths](core::ShareTable::Map& entries) {
    return shared_paths_in(entries, folder, paths);
  };
  co_return co_await app.share_table().run(std::move(compare));
}

}  // namespace montaro::shares
