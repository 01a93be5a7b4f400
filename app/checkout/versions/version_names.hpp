#pragma once
// What makes a file name a version file's, and how a new version file is named. Pure, so that
// names read from a folder or a catalog of another PC can be put to it as they come.

#include <cstdint>
#include <string>
#include <string_view>

namespace montaro::checkout {

enum class VersionFileKind {
  none,    // not a version file
  folder,  // a version pack, ".montaro-resolve"
  drp,     // an exported Resolve project file, ".drp"
};

inline constexpr std::string_view k_pack_extension = "montaro-resolve";
inline constexpr std::string_view k_drp_extension = "drp";

// The kind by the name's extension, ASCII letters without case. A name that is not valid UTF-8,
// "..", one without a dot and one whose only dot is its first character have no extension.
VersionFileKind version_file_kind(std::string_view name);

// The kind of a bare extension ("drp", "DRP", "montaro-resolve"); none for anything else.
VersionFileKind extension_kind(std::string_view extension);

// The safe stem "<project> v<number> (<person>)", cut and cleaned as any file name of ours.
std::string version_stem(std::string_view project_name, std::uint64_t number,
                         std::string_view person);

// "<stem>.<extension>" for clash 0 or 1, "<stem> (<clash>).<extension>" from 2 on.
std::string version_file_name(std::string_view stem, std::string_view extension,
                              std::uint32_t clash);

}  // namespace montaro::checkout
