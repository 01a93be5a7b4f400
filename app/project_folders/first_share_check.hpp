#pragma once
// Whether a project folder may get its first automatic share without asking. On a PC that had
// downloads or shares before project folders came, a folder may hold files its owner never meant
// to share: the files that were there before then and that no download, other share or other
// PC's announcement explains are counted, and any such file holds the share back so the page can
// ask. Once counted, a folder is not counted again (its "added_checked" key says so).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_folders/added_files.hpp"
#include "app/server/records.hpp"
#include "platform/birth_time.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

struct FirstShare {
  enum class Kind {
    share,      // share the folder now
    hold,       // hold the share back: `held` files were there before
    undecided,  // decide in a later cycle
  };
  Kind kind = Kind::undecided;
  std::uint64_t held = 0;
  bool operator==(const FirstShare&) const = default;
};

// The settings key that records the folder was counted: "added_checked:<workspace>:<project>".
std::string added_checked_key(std::int64_t workspace, std::string_view project);

// A `project_folders_from` value: "+" at most, then decimal digits, within 64 bits unsigned.
std::optional<std::uint64_t> parse_folders_from(std::string_view text);

// The birth time of a file; platform::birth_time unless a test gives another.
using BirthTimeOf = std::function<std::optional<platform::BirthTime>(const std::filesystem::path&)>;

// Blocking: how many files of the folder were made before `from` (Unix seconds; a file without
// a birth time counts as made before) and count as added by `counts_as_added`. None when the
// folder can't be walked or `from` is past what a Windows file time holds.
std::optional<std::uint64_t> sync_folders_task(const ForeignFiles& foreign,
                                               const std::filesystem::path& folder,
                                               std::uint64_t from,
                                               const BirthTimeOf& birth = platform::birth_time);

// Blocking: the decision for project `project` ("" the library, "artifacts") of the workspace
// for its folder, given the workspace's opened documents. Takes the database lock itself, never
// across the count. Undecided whenever something needed can't be read, and whenever an automatic
// share of the project exists already, so that a failed read of the shares never leads to a
// live share being held back.
FirstShare decide_first_share(core::AppState& state, std::int64_t workspace,
                              std::string_view project, const std::filesystem::path& folder,
                              std::string_view folder_text, const std::vector<server::Doc>& docs,
                              const BirthTimeOf& birth = platform::birth_time);

// The same on the runtime's blocking pool; a failed job is undecided. The arguments must live
// until the answer comes.
boost::asio::awaitable<FirstShare> first_share_check(core::App& app, std::int64_t workspace,
                                                     std::string_view project,
                                                     const std::filesystem::path& folder,
                                                     std::string_view folder_text,
                                                     const std::vector<server::Doc>& docs);

}  // namespace montaro::project_folders
