#pragma once
// The working folders a version brought in from another PC gets on this PC when no library copy
// of the project has any: the pack's own, where they can be used here, else folders of the same
// names inside the library's "Working" folder. The pack's texts come from another PC and may be
// written the Windows way; nothing in them adds a path level here.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::checkout {

// What a pack's working-folder text is on this PC.
enum class FolderForm {
  kept,       // empty, or not absolute: it names no place, so it stays as it is
  this_pc,    // an absolute path of this PC: it stays when it is a folder here
  elsewhere,  // a drive ("D:\…") or network ("\\server\…") path: no such place here
};
FolderForm working_folder_form(std::string_view text);

// The last folder name of an absolute path in either form; none for a root ("D:\", "/",
// "\\server") or a last part "." or "..".
std::optional<std::string> last_folder_name(std::string_view text);

// root/"Working"/<workspace>/<project>, each name made safe.
std::filesystem::path default_working_root(const std::filesystem::path& root,
                                           std::string_view ws_name, std::string_view project_name);

// The pack's folders as this PC uses them: a text that can't be used here becomes a folder in
// the default working root named after its last folder, or "Folder <number>", made with its
// parents (links inside the root refused; a failure to make it is ignored). Reads the disk.
std::map<std::uint64_t, std::string> default_working_folders(
    const std::map<std::uint64_t, std::string>& pack_folders, const std::filesystem::path& root,
    std::string_view ws_name, std::string_view project_name);

}  // namespace montaro::checkout
