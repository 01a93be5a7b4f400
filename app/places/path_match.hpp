#pragma once
// Whether one path lies in a folder, and text equality without case. Paths written the Windows
// way (a drive letter, a "\\" prefix or any "\") follow Windows rules: "\" separates, case is
// ignored. Any other path is one of this PC's: "/" separates, compared exactly after lexical
// normalisation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::places {

// True for a text with a drive prefix ("C:"), a UNC prefix or a "\" anywhere.
bool windows_form(std::string_view path);

// True when `path` is `folder` itself or lies inside it, trailing separators ignored. The
// folder's form decides the rules; a name that merely starts with the folder's last name is
// not inside it.
bool same_path(std::string_view path, std::string_view folder);

// The part of `path` below `folder` by the rules of `same_path`, without its leading separator:
// empty for the folder itself, none when `path` lies elsewhere. A Windows-form rest keeps the
// letter case `path` was written in; one of this PC's is lexically normalised.
std::optional<std::string> rest_below(std::string_view path, std::string_view folder);

// A folder the user typed or picked: the text trimmed of Unicode white space, an absolute path
// of this PC naming an existing folder (links followed), lexically normalised; none otherwise.
// Reads the disk.
std::optional<std::filesystem::path> chosen_folder(std::string_view typed);

// Whether a folder is at the path of this PC, links followed; false also when that can't be told.
bool is_folder(const std::filesystem::path& path);

// One of this PC's paths lexically normalised, without a trailing "/" (the root stays "/"): the
// form a folder is stored, compared and shown in.
std::filesystem::path normal_path(const std::filesystem::path& path);

// The key folders are compared by: one of this PC's paths lexically normalised without a
// trailing "/"; a path written the Windows way (from another PC or an older row) lower-cased
// without trailing separators.
std::string folder_key(std::string_view path);
// True when the folder of key `inner` lies inside the folder of key `outer` (not equal to it).
bool key_inside(std::string_view inner, std::string_view outer);

// Equal after full Unicode lower-casing.
bool eq_ignore_case(std::string_view a, std::string_view b);

// Equal as folder texts: ASCII letters without case for Windows-form texts, else exactly.
bool same_folder_text(std::string_view a, std::string_view b);

}  // namespace montaro::places
