// The kind of a shared file by its name alone, and what the user is told for kinds the program
// never installs.

#include <gtest/gtest.h>

#include "app/assets/artifacts/artifact_kinds.hpp"

namespace montaro::assets::artifacts {
namespace {

// Each row runs one name through artifact_type and compares the id, the label and the target, so
// an extension moved to another kind fails on the row that spells it. Rows in mixed case (.CUBE,
// .OLUT, .OTF, .DCTL) hold the lower-casing in place.
TEST(ArtifactType, ByTheLowerCasedExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* type_id;
    const char* type_label;
    std::optional<InstallTarget> target;
  };
  // The last dot of the last component decides. "archive.tar.gz" goes by "gz", which has no kind.
  // In "..cube" that dot is the second character, so something stands before it and "cube" counts,
  // while in ".cube" nothing does. "..", "name." and "Looks.setting/" leave no extension to read
  // and fall to "other".
  const Case cases[] = {
      {"Looks/Warm Look.CUBE", "lut", "LUT", InstallTarget::luts},
      {"grade.3dl", "lut", "LUT", InstallTarget::luts},
      {"in.ilut", "lut", "LUT", InstallTarget::luts},
      {"out.OLUT", "lut", "LUT", InstallTarget::luts},
      {"Titles/Lower Third.setting", "macro", "Fusion macro", InstallTarget::fusion_macros},
      {"pack.drfx", "template", "Template bundle", InstallTarget::fusion_templates},
      {"Ep 12.drp", "project", "Resolve project", std::nullopt},
      {"archive.dra", "project", "Resolve project", std::nullopt},
      {"Selects.drb", "bin", "Resolve bin", std::nullopt},
      {"still.drx", "grade", "Grade (still)", std::nullopt},
      {"Fonts/Brand.ttf", "font", "Font", std::nullopt},
      {"Brand.OTF", "font", "Font", std::nullopt},
      {"family.ttc", "font", "Font", std::nullopt},
      {"scan.dpx", "preset", "Preset", std::nullopt},
      {"notes.xml", "preset", "Preset", std::nullopt},
      {"render.preset", "preset", "Preset", std::nullopt},
      {"tools/run.py", "code", "Script or plug-in", std::nullopt},
      {"glow.fuse", "code", "Script or plug-in", std::nullopt},
      {"film.DCTL", "code", "Script or plug-in", std::nullopt},
      {"setup.exe", "code", "Script or plug-in", std::nullopt},
      {"clip.mov", "media", "Video", std::nullopt},
      {"photo.jpg", "media", "Picture", std::nullopt},
      {"take.wav", "media", "Sound", std::nullopt},
      {"archive.tar.gz", "other", "Other", std::nullopt},
      {"README", "other", "Other", std::nullopt},
      // Only a dot and an extension: a hidden name, no extension.
      {".cube", "other", "Other", std::nullopt},
      {"Looks/.cube", "other", "Other", std::nullopt},
      {"..cube", "lut", "LUT", InstallTarget::luts},
      {"..", "other", "Other", std::nullopt},
      {"name.", "other", "Other", std::nullopt},
      // Either separator ends a folder's name; a dot in a folder's name is no extension.
      {"Looks\\warm.cube", "lut", "LUT", InstallTarget::luts},
      {"v1.cube/README", "other", "Other", std::nullopt},
      {"Looks.setting/", "other", "Other", std::nullopt},
      {"", "other", "Other", std::nullopt},
  };
  // The loop goes on after a failing row, since EXPECT_EQ doesn't end the test, so one run reports
  // all the wrong rows.
  for (const Case& c : cases) {
    // The rows share the same checks, so the failing path is printed with the message to tell them
    // apart.
    SCOPED_TRACE(c.path);
    const ArtifactType type = artifact_type(c.path);
    // The left side is a string_view, so this compares the text and not the addresses of the
    // literals.
    EXPECT_EQ(type.type_id, c.type_id);
    EXPECT_EQ(type.type_label, c.type_label);
    EXPECT_EQ(type.target, c.target);
  }
}

// The result is the name handed on for installing, so folders in the catalog are dropped and files
// of two folders with the same last component get the same name.
TEST(ArtifactType, InstalledNameIsThePathAfterItsLastSlash) {
  EXPECT_EQ(installed_name("Looks/Grades/Warm.cube"), "Warm.cube");
  EXPECT_EQ(installed_name("Warm.cube"), "Warm.cube");
  // Only "/" separates a catalog's components; the copy step refuses the rest.
  EXPECT_EQ(installed_name("Looks\\Warm.cube"), "Looks\\Warm.cube");
  // A path ending in "/" gives an empty name, which install_copy refuses, so it never reaches the
  // folder.
  EXPECT_EQ(installed_name("Looks/"), "");
}

// The table is the list of targets: nothing walks the enum, so a new InstallTarget needs its own
// row here to be tested. The texts are compared whole, "›" included, so rewording one means
// changing it here too.
TEST(ArtifactType, EachTargetHasItsFolderLabelAndHint) {
  struct Case {
    InstallTarget target;
    resolve::SupportFolder folder;
    const char* label;
    const char* hint;
  };
  const Case cases[] = {
      {InstallTarget::fusion_templates, resolve::SupportFolder::fusion_templates,
       "Resolve's Fusion templates", "Restart Resolve to see it in the Effects library."},
      {InstallTarget::fusion_macros, resolve::SupportFolder::fusion_macros,
       "Resolve's Fusion macros", "Restart Resolve to see it under Fusion › Add Tool › Macros."},
      {InstallTarget::luts, resolve::SupportFolder::luts, "Resolve's LUTs, in a Montaro folder",
       "In Resolve, Project Settings › Color Management › Update Lists, or restart Resolve."},
  };
  for (const Case& c : cases) {
    // The label names the row, as the enum value itself has no printed text here.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(support_folder_of(c.target), c.folder);
    EXPECT_EQ(target_label(c.target), c.label);
    EXPECT_EQ(target_hint(c.target), c.hint);
  }
}

// The ids are the ones artifact_type gives without a target. "lut", "macro" and "template" are
// absent because their rows above have a folder to go into and take their text from target_hint.
// "media" and "other" share one text, so a media file and an unknown file are explained alike.
TEST(ArtifactType, KindsNeverInstalledTellHowToBringThemIn) {
  struct Case {
    const char* type_id;
    const char* hint;
  };
  const Case cases[] = {
      {"bin", "In Resolve's Media Pool, right-click › Import Bin, and pick a copy."},
      {"grade", "In Resolve's Color page Gallery, right-click › Import, and pick a copy."},
      {"preset",
       "Import a copy from the matching place in Resolve (for example Deliver › render presets › "
       "Import)."},
      {"project", "In Resolve's Project Manager, right-click › Import Project, and pick a copy."},
      {"font", "Double-click a copy in the file manager and choose Install, then restart Resolve."},
      {"code",
       "Runs code inside Resolve, so Montaro never installs it. Copy it out and check it first."},
      {"media", "Drag it into Resolve or copy it to a folder."},
      {"other", "Drag it into Resolve or copy it to a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_id);
    EXPECT_EQ(manual_hint(c.type_id), c.hint);
  }
}

}  // namespace
}  // namespace montaro::assets::artifacts
