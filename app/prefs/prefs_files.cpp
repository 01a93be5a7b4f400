#include "app/prefs/prefs_files.hpp"

namespace montaro::prefs {

namespace {

constexpr PrefsFileEntry k_files[] = {
    {"keyboard.preset.xml", "Keyboard shortcuts"},
    {"UI.preset", "Window layout"},
    {"config.user.xml", "User preferences"},
    {"config.user.presets.xml", "User preference presets"},
    {"usersmartfolder.xml", "Smart bins"},
    {"usersmartfilter.xml", "Smart filters"},
};

}  // namespace

std::span<const PrefsFileEntry> prefs_file_list() { return k_files; }

bool is_prefs_file(std::string_view name) {
  for (const auto& entry : k_files) {
    if (entry.name == name) return true;
  }
  return false;
}

}  // namespace montaro::prefs
