/*
 * Recognises version files by extension and builds names for new ones in two steps: version_stem
 * makes the cleaned stem, then version_file_name adds the clash number and the extension.
 */
#include "app/checkout/versions/version_names.hpp"

#include "app/core/helpers.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace montaro::checkout {

VersionFileKind extension_kind(std::string_view extension) {
  if (base::same_ignoring_ascii_case(extension, k_pack_extension)) return VersionFileKind::folder;
  if (base::same_ignoring_ascii_case(extension, k_drp_extension)) return VersionFileKind::drp;
  return VersionFileKind::none;
}

VersionFileKind version_file_kind(std::string_view name) {
  if (name == ".." || !base::valid_utf8(name)) return VersionFileKind::none;
  // The last dot decides: "a.b.drp" gives "drp", but "Cut.drp.bak" gives "bak" and so none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return VersionFileKind::none;
  return extension_kind(name.substr(dot + 1));
}

std::string version_stem(std::string_view project_name, std::uint64_t number,
                         std::string_view person) {
  std::string text(project_name);
  text += " v";
  text += std::to_string(number);
  text += " (";
  text += person;
  text += ")";
  return core::safe_file_name(text);
}

std::string version_file_name(std::string_view stem, std::string_view extension,
                              std::uint32_t clash) {
  // Nothing is cleaned or cut here, so the clash number and extension survive even on a stem
  // already cut to its full length.
  std::string name(stem);
  if (clash >= 2) name += " (" + std::to_string(clash) + ")";
  name += ".";
  name += extension;
  return name;
}

}  // namespace montaro::checkout
