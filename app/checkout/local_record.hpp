#pragma once
// The text of this PC's record of one library project, as the settings row
// "rlib:<workspace>:<project>" keeps it: the pure reading and writing, apart from the database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/records.hpp"

namespace montaro::checkout {

inline constexpr std::string_view k_local_prefix = "rlib:";

struct Local {
  std::string ws_name;              // the workspace's name when last written
  std::string name;                 // the project's display name when last written
  std::optional<std::string> base;  // SHA-256 of the pack the copy was built from
  std::string db_sha;               // SHA-256 of Project.db as this PC last put it in place
  bool checked_out = false;
  bool seen_open = false;
  bool adopt = false;
  std::optional<std::string> error;  // the last automatic check-in's or adoption's failure
  // Set only when another project's library folder already had this project's name: the number
  // its folder carries, "Name (2)" (library_folders.hpp). Absent is the plain name, and absent
  // it is not written, so such records read the same in builds that don't know the key.
  std::optional<std::uint64_t> folder_number;
  bool operator==(const Local&) const = default;
};
constexpr auto json_record(const Local*) {
  return json::record<Local>(
             "Local", json::field("wsName", &Local::ws_name), json::field("name", &Local::name),
             json::field("base", &Local::base), json::field("dbSha", &Local::db_sha),
             json::field("checkedOut", &Local::checked_out),
             json::field("seenOpen", &Local::seen_open), json::field("adopt", &Local::adopt),
             json::field("error", &Local::error),
             json::field("folderNumber", &Local::folder_number).defaulted().skip_if_none())
      .unique_keys();
}

struct LocalEntry {
  std::int64_t workspace = 0;
  std::string project;
  Local local;
};

// "rlib:" + the workspace in decimal + ":" + the project.
std::string local_state_key(std::int64_t workspace, std::string_view project);
// The workspace and project of such a key; none for a key that doesn't have that form.
std::optional<std::pair<std::int64_t, std::string>> parse_local_state_key(std::string_view key);

// The record as stored; none for a value that isn't one (a listing skips it).
std::optional<Local> parse_local_state(std::string_view text);
// Compact, keys in their order, "base" and "error" written as null when absent.
std::string write_local_text(const Local& local);

}  // namespace montaro::checkout
