/*
 * Turns a manifest into JSON text and back, following the record declared in the header.
 */
#include "app/prefs/backup_manifest.hpp"

namespace montaro::prefs {

std::string manifest_text(const BackupManifest& manifest) {
  return json::indented(json::to_json(manifest));
}

json::ReadResult<BackupManifest> read_manifest(std::string_view text) {
  return json::read_text<BackupManifest>(text);
}

}  // namespace montaro::prefs
