#pragma once
// What the parts of a running download share: the two folders that hold its partial data, their
// removal in the background, the files that changed on the other PC since they were chosen, and
// how a list of paths reads inside a sentence. The running downloads' stop flags and the
// stopping flag live in the downloads service (`App::downloads()`, app/core/downloads.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pulls/pull_rows.hpp"
#include "app/shares/announcement.hpp"

namespace montaro::core {
class App;
}

namespace montaro::pulls {

inline constexpr std::string_view k_partial_folder = ".montaro-partial";

// `dest`/.montaro-partial/`id`: a download's partial data inside its destination.
std::filesystem::path pull_partial_path(std::string_view dest, std::int64_t id);
// `data_folder`/pulls/`id`: a download's working folder in the data folder.
std::filesystem::path pull_working_path(const std::filesystem::path& data_folder, std::int64_t id);

struct PartialRemoval {
  std::chrono::milliseconds wait{500};  // between tries
  int tries = 20;
  // Called once the removal has given up or finished, with the number of tries it made.
  std::function<void(int tries)> ended;
};

// Removes both folders of the download in a detached task, trying again while either remains
// (errors ignored), and ".montaro-partial" too when that leaves it empty. Links inside are
// removed as links, never followed. Returns at once.
void remove_partial_later(core::App& app, std::int64_t id, std::string dest,
                          PartialRemoval options = {});

// The paths of the expected map that the catalog no longer lists, or lists with another BLAKE3
// (exact text), in byte order.
std::vector<std::string> changed_paths(const HashMap& expected,
                                       const std::vector<shares::CatalogItem>& catalog);

// "a, b, c" and, past three, " and {} more".
std::string name_list(const std::vector<std::string>& paths);

}  // namespace montaro::pulls
