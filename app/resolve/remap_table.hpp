#pragma once
// How media paths written in a project on some PC map to this PC: folder pairs, most specific
// first, and single files the pairs would place wrongly. A path written the Windows way (see
// places::windows_form) has "\" as its only separator and compares after full Unicode
// lower-casing; any other is a path of a PC like this one, compared exactly with "/" between
// its parts. Paths placed under one of this PC's folders get "/" separators throughout.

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
  // The `path_key` of a full file path as written on some PC → that file's path on this PC.
  std::map<std::string, std::string> files;
};

// The folder without the separators at its end: "\" for a Windows-form text (a "/" stays), "/"
// for one of this PC's paths (its root stays "/").
std::string_view trim_folder(std::string_view folder);

// The key a file path is looked up by in `files`: a Windows-form text lower-cased, any other
// lexically normalised.
std::string path_key(std::string_view path);

// A table of these pairs, both sides trimmed, sorted as above, with no files. A pair whose
// `from` trims to nothing is left out: it would hold every path.
RemapTable trim_folder_list(std::vector<FolderPair> pairs);

// The path's place on this PC, or none when the table has no different answer: a file of
// `files` first, else the first pair whose `from` is the path or a folder holding it.
std::optional<std::string> remapped_folder(const RemapTable& table, std::string_view path);

}  // namespace montaro::resolve
