#include "app/prefs/prefs_status.hpp"

#include <system_error>

#include "app/core/adapted_texts.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/saved_paths.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_process.hpp"
#include "base/utf8.hpp"

namespace montaro::prefs {
namespace {

std::string label_of(const std::string& name) {
  for (const auto& entry : prefs_file_list()) {
    if (entry.name == name) return std::string(entry.label);
  }
  return name;
}

}  // namespace

std::optional<SavedPrefs> summarise_saved_prefs(std::string_view text) {
  auto bundle = parse_prefs_bundle(text);
  if (!bundle) return std::nullopt;
  SavedPrefs saved{bundle->stand_in,
                   std::move(bundle->resolve_version),
                   bundle->exported_at,
                   std::move(bundle->device_name),
                   {},
                   {}};
  for (const auto& file : bundle->files) saved.labels.push_back(label_of(file.name));
  for (auto& path : saved_prefs_paths(bundle->files)) {
    // A drive path is relative here: tested as it stands it would name a folder of the
    // program's working folder, so only an absolute path can be there.
    const std::filesystem::path where(path);
    std::error_code ec;
    const bool exists = where.is_absolute() && std::filesystem::exists(where, ec) && !ec;
    saved.paths.push_back({std::move(path), exists});
  }
  return saved;
}

base::Result<PrefsStatus> prefs_status(core::AppState& state) {
  const auto folder = prefs_folder();
  if (!folder) return base::fail(std::string(core::k_no_profile_folder));
  PrefsStatus status;
  std::error_code ec;
  status.found = std::filesystem::is_directory(*folder, ec);
  for (const auto& entry : prefs_file_list()) {
    std::error_code file_ec;
    const bool present = std::filesystem::is_regular_file(*folder / entry.name, file_ec);
    status.files.push_back({std::string(entry.name), std::string(entry.label), present});
  }
  auto read = documents::read_user_text(server::session_client(state), k_prefs_doc);
  if (!read) {
    status.saved_error = core::user_error(state, std::move(read).error());
  } else if (*read) {
    // A plain body was not written by an export of this account (it seals), so it is not shown
    // as the account's preferences.
    if ((*read)->sealed) status.saved = summarise_saved_prefs((*read)->text);
    if (!status.saved) status.saved_error = std::string(k_saved_prefs_unreadable);
  }
  status.folder = base::path_text(folder->native());
  status.stand_in = resolve::resolve_stand_in();
  if (status.found) status.version = resolve_prefs_version(*folder);
  status.resolve_open = resolve::resolve_running();
  status.backups = list_prefs_backups(backups_root(state));
  return status;
}

}  // namespace montaro::prefs
