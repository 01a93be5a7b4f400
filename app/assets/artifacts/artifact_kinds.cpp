/*
 * Sorts shared files into kinds by name, and gives the texts and the Resolve folder that go with a
 * kind. artifact_type looks the extension up in a table and falls back to the media kind. What
 * follows depends on the type's target: with one, the caller goes on to target_label,
 * support_folder_of and target_hint; without one, to manual_hint, which is keyed by the type's id.
 */
#include "app/assets/artifacts/artifact_kinds.hpp"

#include <array>
#include <string>

#include "app/core/adapted_texts.hpp"
#include "app/shares/media_kind.hpp"
#include "base/unicode.hpp"

namespace montaro::assets::artifacts {
namespace {

struct KindRow {
  // Lower case and without the dot, because artifact_type compares it with the lowered extension
  // as it is.
  std::string_view extension;
  ArtifactType type;
};

// The third value decides whether a kind can be installed at all: with none there, artifact_info
// answers "manual" and looks at no folder.
constexpr ArtifactType k_template{"template", "Template bundle", InstallTarget::fusion_templates};
constexpr ArtifactType k_macro{"macro", "Fusion macro", InstallTarget::fusion_macros};
constexpr ArtifactType k_lut{"lut", "LUT", InstallTarget::luts};
constexpr ArtifactType k_project{"project", "Resolve project", std::nullopt};
constexpr ArtifactType k_bin{"bin", "Resolve bin", std::nullopt};
constexpr ArtifactType k_grade{"grade", "Grade (still)", std::nullopt};
constexpr ArtifactType k_font{"font", "Font", std::nullopt};
constexpr ArtifactType k_preset{"preset", "Preset", std::nullopt};
// Has to stay without a target: the hint for this kind tells people that Montaro never installs
// it.
constexpr ArtifactType k_code{"code", "Script or plug-in", std::nullopt};

// A row here wins over the media kind, so a "dpx" is a preset whatever media_kind would say of it.
// Each extension stands once; of two rows for the same one, only the first would be found.
constexpr std::array k_kinds{
    KindRow{"drfx", k_template}, KindRow{"setting", k_macro}, KindRow{"cube", k_lut},
    KindRow{"3dl", k_lut},       KindRow{"ilut", k_lut},      KindRow{"olut", k_lut},
    KindRow{"drp", k_project},   KindRow{"dra", k_project},   KindRow{"drb", k_bin},
    KindRow{"drx", k_grade},     KindRow{"ttf", k_font},      KindRow{"otf", k_font},
    KindRow{"ttc", k_font},      KindRow{"xml", k_preset},    KindRow{"dpx", k_preset},
    KindRow{"preset", k_preset}, KindRow{"py", k_code},       KindRow{"js", k_code},
    KindRow{"lua", k_code},      KindRow{"ofx", k_code},      KindRow{"dll", k_code},
    KindRow{"exe", k_code},      KindRow{"bat", k_code},      KindRow{"cmd", k_code},
    KindRow{"ps1", k_code},      KindRow{"fuse", k_code},     KindRow{"dctl", k_code},
};

struct ManualRow {
  std::string_view type_id;
  std::string_view hint;
};

// The ids have to match those of the kinds above letter for letter. An id without a row, such as
// "media" or "other", gets k_other_hint.
constexpr std::array k_manual_hints{
    ManualRow{"bin", "In Resolve's Media Pool, right-click › Import Bin, and pick a copy."},
    ManualRow{"grade", "In Resolve's Color page Gallery, right-click › Import, and pick a copy."},
    ManualRow{"preset",
              "Import a copy from the matching place in Resolve (for example Deliver › render "
              "presets › Import)."},
    ManualRow{"project",
              "In Resolve's Project Manager, right-click › Import Project, and pick a copy."},
    ManualRow{"font", core::k_font_install_hint},
    ManualRow{"code",
              "Runs code inside Resolve, so Montaro never installs it. Copy it out and check it "
              "first."},
};
constexpr std::string_view k_other_hint = "Drag it into Resolve or copy it to a folder.";

// The text after the name's last "."; none when there is no ".", when the only one leads the
// name, or when the name is "..".
std::optional<std::string_view> extension_of(std::string_view path) {
  // Cut down to the last name first, at either slash, so that a dot in a folder's name doesn't
  // count: "v1.2/readme" has no extension.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // In ".." the last dot is at position 1, so the test for a leading dot misses it and the name
  // needs a test of its own.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

// Video, picture and sound share the id "media" and so the same hint; only the label differs.
ArtifactType by_media_kind(std::string_view path) {
  switch (shares::media_kind(path)) {
    case shares::MediaKind::video:
      return {"media", "Video", std::nullopt};
    case shares::MediaKind::image:
      return {"media", "Picture", std::nullopt};
    case shares::MediaKind::audio:
      return {"media", "Sound", std::nullopt};
    case shares::MediaKind::other:
      break;
  }
  return {"other", "Other", std::nullopt};
}

}  // namespace

ArtifactType artifact_type(std::string_view path) {
  if (const auto extension = extension_of(path)) {
    // Lowered once, ahead of the loop, so that "WARM.CUBE" finds the "cube" row.
    const std::string lower = base::lower_full(*extension);
    for (const KindRow& row : k_kinds)
      if (row.extension == lower) return row.type;
  }
  return by_media_kind(path);
}

// The result is a view into the argument, so the caller's path has to outlive it. Only "/"
// separates here, unlike in extension_of: "Looks/Warm.cube" gives "Warm.cube", while a backslash
// stays part of the name.
std::string_view installed_name(std::string_view catalog_path) {
  const auto slash = catalog_path.rfind('/');
  return slash == std::string_view::npos ? catalog_path : catalog_path.substr(slash + 1);
}

// LUTs are answered after the switch, here and in the next two functions. A new InstallTarget
// needs its own case in all three, or it would get the LUTs' label, hint and folder.
std::string_view target_label(InstallTarget target) {
  switch (target) {
    case InstallTarget::fusion_templates:
      return "Resolve's Fusion templates";
    case InstallTarget::fusion_macros:
      return "Resolve's Fusion macros";
    case InstallTarget::luts:
      break;
  }
  return "Resolve's LUTs, in a Montaro folder";
}

std::string_view target_hint(InstallTarget target) {
  switch (target) {
    case InstallTarget::fusion_templates:
      return "Restart Resolve to see it in the Effects library.";
    case InstallTarget::fusion_macros:
      return "Restart Resolve to see it under Fusion › Add Tool › Macros.";
    case InstallTarget::luts:
      break;
  }
  return "In Resolve, Project Settings › Color Management › Update Lists, or restart Resolve.";
}

resolve::SupportFolder support_folder_of(InstallTarget target) {
  switch (target) {
    case InstallTarget::fusion_templates:
      return resolve::SupportFolder::fusion_templates;
    case InstallTarget::fusion_macros:
      return resolve::SupportFolder::fusion_macros;
    case InstallTarget::luts:
      break;
  }
  return resolve::SupportFolder::luts;
}

// Meant for types without a target. It never fails: an id it doesn't know gets the general hint,
// so a missing row shows only in the text.
std::string_view manual_hint(std::string_view type_id) {
  for (const ManualRow& row : k_manual_hints)
    if (row.type_id == type_id) return row.hint;
  return k_other_hint;
}

}  // namespace montaro::assets::artifacts
