#pragma once
// Which kind of Resolve file a shared file is, decided from its name alone, and which of Resolve's
// folders this program installs that kind into, if any. Pure: any thread may call.

#include <optional>
#include <string_view>

#include "app/resolve/resolve_install.hpp"

namespace montaro::assets::artifacts {

// The Resolve folder a kind is installed into.
enum class InstallTarget {
  fusion_templates,
  fusion_macros,
  luts,
};

struct ArtifactType {
  std::string_view type_id;
  std::string_view type_label;
  std::optional<InstallTarget> target;  // none: the user brings it into Resolve
  bool operator==(const ArtifactType&) const = default;
};

// By the lower-cased extension of the last component ("/" or "\" between components); a name
// without a kind of its own goes by its media kind ("media" or "other").
ArtifactType artifact_type(std::string_view path);

// The name a catalog entry installs under: its path after the last "/".
std::string_view installed_name(std::string_view catalog_path);

// The target's label, as the page shows where a file goes.
std::string_view target_label(InstallTarget target);
// What to do in Resolve once the file is in the target's folder.
std::string_view target_hint(InstallTarget target);
// The support folder the target names.
resolve::SupportFolder support_folder_of(InstallTarget target);

// Said when Resolve's folder for a kind is not on this PC.
inline constexpr std::string_view k_no_resolve_folder =
    "Resolve's folder for this was not found on this PC.";

// How the user brings in a kind the program never installs.
std::string_view manual_hint(std::string_view type_id);

}  // namespace montaro::assets::artifacts
