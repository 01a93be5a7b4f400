#pragma once
// How media paths written in a project on some PC map to this PC: folder pairs, most specific
// first, and single files the pairs would place wrongly. Paths here are Windows texts from other
// PCs: "\" is the only separator and letters compare after full Unicode lower-casing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::resolve {

struct FolderPair {
  std::string from;  // a folder as written in a project
  std::string to;    // the same folder on this PC
};

struct RemapTable {
  // Trailing "\" removed from both sides; longest `from` (in bytes) first, equal lengths in the
  // order the pairs were made.
  std::vector<FolderPair> folders;
  // A lower-cased full file path as written on some PC → that file's path on this PC.
  std::map<std::string, std::string> files;
};

// The folder without the "\" characters at its end (a "/" stays).
std::string_view trim_folder(std::string_view folder);

// A table of these pairs, both sides trimmed, sorted as above, with no files.
RemapTable trim_folder_list(std::vector<FolderPair> pairs);

// The path's place on this PC, or none when the table has no different answer: a file of
// `files` first, else the first pair whose `from` is the path or a folder holding it.
std::optional<std::string> remapped_folder(const RemapTable& table, std::string_view path);

}  // namespace montaro::resolve
