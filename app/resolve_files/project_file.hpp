#pragma once
// A DaVinci Resolve project file (.drp) that travels in a shared folder: how much of its media
// is on this PC, and opening it in Resolve, through a copy whose media paths point at this PC's
// folders when it needs one. Everything here blocks on the service and the disk: call it from a
// task command.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve_files/share_places.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::resolve_files {

// Settings keys of the copies made for this PC: the prefix and the copy's path; the value is the
// SHA-256 of the copy as written, which tells a copy Montaro may replace from one the user changed.
inline constexpr std::string_view k_copy_setting_prefix = "resolve_copy:";

struct SharedProjectFile {
  std::string data;  // the file's bytes
  std::vector<SharePlace> places;
  const SharePlace* place = nullptr;  // the file's own share, in `places`
  bool own = false;                   // in one of this PC's own shared folders
};

// Finds the file of the share's catalogue on this PC, checks it against the catalogue's SHA-256
// when the catalogue has one, and reads it. Refusals carry the page's words; a failed request
// comes back as it failed.
base::Result<SharedProjectFile> shared_project_file(core::AppState& state, std::int64_t workspace,
                                                    std::string_view doc, std::string_view path);

// The classification of the file's media, with the editors that can't download some folder the
// project uses when the file is this PC's own.
base::Result<MediaClassification> resolve_check(core::AppState& state, std::int64_t workspace,
                                                std::string_view doc, std::string_view path);

struct OpenedProject {
  std::string file;  // what Resolve was asked to open
  bool launched = false;
  std::uint64_t remapped_paths = 0;
  std::vector<std::string> offline;
};

base::Result<OpenedProject> open_project_file(core::AppState& state, std::int64_t workspace,
                                              std::string_view doc, std::string_view path,
                                              bool look_only);

// Before a copy replaces `path`: a file there that is neither the copy about to be written
// (`sha`) nor the one written last (`previous`) was changed by the user, and moves aside as
// "<name> (kept n).drp" with the first free n.
base::Status keep_own_copy_aside(const std::filesystem::path& path,
                                 const std::optional<std::string>& previous, std::string_view sha);

// "Montaro can't read this project file: " and the error with its causes.
base::Error cant_read_project_file_error(base::Error error);

// Sets the modification time of a file just opened (its access time stays), closes it either way,
// and answers how setting the time went; a failed opening is answered as it failed.
base::Status set_modified_and_close(base::Result<base::UniqueFd> opened,
                                    std::chrono::system_clock::time_point modified);

}  // namespace montaro::resolve_files
