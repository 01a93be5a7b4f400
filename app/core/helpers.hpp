#pragma once
// Small stateless operations many subsystems share: names of this PC and of the user, the clock,
// safe file names, the last component of a Windows path, opening a folder, case-insensitive
// orderings, place keys, and a few JSON members.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace montaro::json {
class Writer;
}

namespace montaro::core {

// --- names -----------------------------------------------------------------------------------

// The name this PC goes by with the service and the other PCs: the computer name, else
// "Windows PC"; under a development profile, " (profile)" is appended.
std::string this_pc_name(std::optional<std::string> computer_name,
                         std::optional<std::string> profile);
// The same with this PC's own computer name.
std::string this_pc_name(std::optional<std::string> profile);

// The part of the address before the first "@", its first character upper-cased (fully, so
// "ß" gives "SS"); the rest unchanged.
std::string name_from_email(std::string_view email);

// The stored `user_name` unless it is absent or only white space; else a name from `user_email`.
std::string my_display_name(std::optional<std::string> user_name,
                            std::optional<std::string> user_email);

class AppState;

// The two above, read from the settings of the running application, and the stored
// `server_device_id` as a signed decimal.
std::string this_pc_name(AppState& state);
std::string my_display_name(AppState& state);
std::optional<std::int64_t> read_server_device_id(AppState& state);

// --- files and paths -------------------------------------------------------------------------

// A name that Windows accepts for a file or folder: forbidden characters become "-", at most 80
// characters, no trailing dots or spaces, never empty ("Untitled"), reserved device names get "_".
std::string safe_file_name(std::string_view name);

// The last component of a Windows path ("\" or "/" separated); the whole text when the path has
// no last name (empty, only a prefix or root, only ".", or ending in "..").
std::string file_name_text(std::string_view path);

// Copies of the first n texts (all of them when there are fewer).
std::vector<std::string> first_strings(std::span<const std::string> texts, std::size_t n);

// Shows an existing folder of this PC in the file manager, without waiting for it. Fails with
// "That folder isn't on this PC." for a relative path or one that is no folder.
base::Status open_in_explorer(std::string_view folder);

// The key of a place in a workspace: "library", "artifacts" or "project:<name>".
std::string scope_key(std::optional<std::string_view> project);

// --- orderings -------------------------------------------------------------------------------
// "Is less than" tests for stable ascending sorts. Each compares the UTF-8 bytes of keys made
// with the full Unicode lower-case mapping.

// The key all orderings below compare: the text fully lower-cased.
std::string nocase_key(std::string_view text);

bool cmp_text_nocase(std::string_view a, std::string_view b);
// Trailing "\" removed before comparing.
bool cmp_path_nocase(std::string_view a, std::string_view b);

// An entry's name and the text that breaks ties between equal names, compared exactly.
struct NameAndKey {
  std::string_view name;
  std::string_view key;
};
bool cmp_name_ignore_case(const NameAndKey& a, const NameAndKey& b);

// Paths of this PC as written out for display (ill-formed UTF-8 shows as U+FFFD).
bool cmp_display_nocase(const std::filesystem::path& a, const std::filesystem::path& b);
// The same with trailing "\" removed before comparing.
bool cmp_display_path_nocase(const std::filesystem::path& a, const std::filesystem::path& b);

// Stable ascending sort of entries by the lower-cased text `name_of(entry)` returns; each key is
// computed once.
template <class Entry, class NameOf>
void sort_by_name_nocase(std::vector<Entry>& entries, NameOf name_of) {
  std::vector<std::pair<std::string, Entry>> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    std::string key = nocase_key(name_of(std::as_const(entry)));
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  // Insertion sort: stable, and these lists are short.
  for (std::size_t i = 1; i < keyed.size(); ++i) {
    for (std::size_t j = i; j > 0 && keyed[j].first < keyed[j - 1].first; --j) {
      std::swap(keyed[j], keyed[j - 1]);
    }
  }
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

// --- JSON ------------------------------------------------------------------------------------

// What moving a folder carried, and how updating Resolve projects after it went.
struct MoveSummary {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t projects = 0;        // Resolve projects updated
  std::vector<std::string> stuck{};  // Resolve projects that could not be updated
};

// {"folders":…,"files":…,"bytes":…,"resolve":{"projects":…,"stuck":[…]}}
std::string move_summary_json(const MoveSummary& summary);

// How checking a download's files against their checksums went.
struct VerifyReport {
  std::uint64_t matched = 0;
  std::vector<std::string> mismatched{};
  std::vector<std::string> missing{};
};

// How a transfer reached its peer.
enum class Route {
  direct,   // straight to one of the peer's addresses
  relay,    // through the relay
  unknown,  // not known (yet)
};
// The member "route":"direct"|"relay"|"unknown" of the object being written.
void write_route(json::Writer& out, Route route);

}  // namespace montaro::core
