/*
 * Moves the preference files between a PC's folder and one document in the user's account. Export
 * reads the folder's files into a bundle, writes it as text, checks its size and the user key,
 * then stores it. Import runs the other way: it reads and parses the document, decodes and checks
 * its files in memory, and then hands them to import_prefs_files, which answers the backup's path.
 * The refusals that promise nothing was changed are all decided before that last call. Both log an
 * activity once they have succeeded.
 */
#include "app/prefs/prefs_transfer.hpp"

#include <cerrno>
#include <exception>
#include <system_error>

#include "app/core/activity.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/user_docs.hpp"
#include "app/prefs/file_io.hpp"
#include "app/prefs/prefs_backups.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_process.hpp"
#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/error_domain.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::prefs {
namespace {

// Used both when the folder isn't a directory and when export can't name a folder at all.
constexpr std::string_view k_folder_not_found =
    "DaVinci Resolve's preferences folder was not found on this PC.";
constexpr std::string_view k_no_files_found =
    "None of the preference files Montaro saves were found. Open and close Resolve once, then "
    "try again.";
// The limit applies to the written bundle, not to the files on disk; base64 turns 3 bytes into 4
// characters, so the files themselves must stay below about three quarters of it.
constexpr std::string_view k_too_large = "These preferences are too large to save (over 3 MB).";
constexpr std::string_view k_nothing_saved =
    "No preferences are saved in your account yet. Export them on the other PC first.";
constexpr std::string_view k_stand_in_bundle =
    "These preferences were saved from the demo's stand-in folder, not a real Resolve, so they "
    "are not imported into this real one. Save this PC's preferences first.";
constexpr std::string_view k_never_imported =
    "The saved preferences contain {}, which Montaro never imports. Nothing was changed.";
constexpr std::string_view k_file_damaged = "{} is damaged. Nothing was changed.";
constexpr std::string_view k_digest_differs =
    "{} did not pass the SHA-256 check. Nothing was changed.";

// `found` tells a missing file from an empty one: an empty file has no bytes either, but it still
// goes into the bundle.
struct FileRead {
  bool found = false;
  std::string bytes;
};

// A missing file is no error: any of the six may be missing on a PC.
base::Result<FileRead> read_if_present(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    // Other errors, such as EINVAL for a pipe, must fail: skipping the file would save a bundle
    // that silently lacks it.
    if (bytes.error() == ENOENT) return FileRead{};
    return base::fail(base::os_error_text(bytes.error()));
  }
  return FileRead{true, std::move(bytes).value()};
}

// Both casts only borrow the memory, so the source must outlive the view; decode_bundle_files
// copies the text into a string for that reason.
std::string_view as_text(const base::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

base::Result<PrefsBundle> bundle_of_folder(const std::filesystem::path& folder,
                                           std::int64_t exported_at, std::string device_name,
                                           bool stand_in) {
  std::error_code ec;
  // With the error code a missing or unreachable folder gives false instead of an exception.
  if (!std::filesystem::is_directory(folder, ec))
    return base::fail(std::string(k_folder_not_found));
  PrefsBundle bundle;
  for (const auto& entry : prefs_file_list()) {
    // The first file that can't be read ends the whole export; no partial bundle is answered.
    MONTARO_TRY(auto read, read_if_present(folder / entry.name));
    if (!read.found) continue;
    // The digest is taken of the raw bytes, not of the base64, because import compares it after
    // decoding.
    bundle.files.push_back({std::string(entry.name), sha256_hex(read.bytes),
                            base::base64_encode(as_bytes(read.bytes))});
  }
  // Without this an empty folder would replace a good saved bundle with one that holds nothing.
  if (bundle.files.empty()) return base::fail(std::string(k_no_files_found));
  bundle.resolve_version = resolve_prefs_version(folder);
  bundle.exported_at = exported_at;
  bundle.device_name = std::move(device_name);
  bundle.stand_in = stand_in;
  return bundle;
}

// All or nothing: a later bad file discards those already decoded, so the caller never gets part
// of a bundle.
base::Result<std::vector<PrefsFile>> decode_bundle_files(const PrefsBundle& bundle) {
  std::vector<PrefsFile> files;
  for (const auto& file : bundle.files) {
    // The name comes from the stored document. Requiring one from the table keeps a name such as
    // Preferences/UI.preset from reaching the code that writes files.
    if (!is_prefs_file(file.name)) return base::fail(base::fill(k_never_imported, {file.name}));
    auto bytes = base::base64_decode(file.data_b64);
    if (!bytes) return base::fail(base::fill(k_file_damaged, {file.name}));
    std::string contents(as_text(*bytes));
    // Compared as plain strings, so a digest in upper-case hex is refused even if its value is
    // right.
    if (sha256_hex(contents) != file.sha256)
      return base::fail(base::fill(k_digest_differs, {file.name}));
    files.emplace_back(file.name, std::move(contents));
  }
  return files;
}

base::Result<std::int64_t> export_prefs(core::AppState& state) {
  const auto folder = prefs_folder();
  if (!folder) return base::fail(std::string(k_folder_not_found));
  MONTARO_TRY(auto bundle,
              bundle_of_folder(*folder, base::unix_seconds(state.services().clock),
                               core::this_pc_name(state), resolve::resolve_stand_in()));
  const std::string text = write_prefs_bundle(bundle);
  // Exactly the limit still passes; one byte more is refused before anything is sent.
  if (text.size() > k_max_bundle_bytes) return base::fail(std::string(k_too_large));
  // Without the user key the document would be stored in the clear, where the service could
  // read the files and anyone with the service's data could plant others.
  if (!key_material::user_docs_key(state.services().keys))
    return base::fail(std::string(k_export_needs_key));
  // A failed request returns here, so the activity below is logged only for a bundle that was
  // stored.
  MONTARO_TRY_VOID(documents::put_user_doc(server::session_client(state), k_prefs_doc, text));
  const std::string count = std::to_string(bundle.files.size());
  // The separator belongs to the version text: 2 files and 19.1.4 give "(2 files, Resolve
  // 19.1.4)", while an empty version gives "(1 files)" with no stray comma.
  const std::string version =
      bundle.resolve_version.empty() ? std::string() : ", Resolve " + bundle.resolve_version;
  core::log_activity(
      state, "prefs",
      base::fill("Saved your Resolve preferences to your account ({} files{})", {count, version}),
      std::nullopt, std::nullopt);
  return static_cast<std::int64_t>(bundle.files.size());
}

base::Result<std::string> import_prefs(core::AppState& state) {
  // Asked before the account is read, so the user is told to close Resolve even when nothing is
  // saved.
  if (resolve::resolve_running()) return base::fail(std::string(k_close_resolve_first));
  const auto folder = prefs_folder();
  if (!folder) return base::fail(std::string(core::k_no_profile_folder));
  MONTARO_TRY(auto saved, documents::read_user_text(server::session_client(state), k_prefs_doc));
  if (!saved) return base::fail(std::string(k_nothing_saved));
  // Export never stores a plain bundle, so a plain one was put there by someone else.
  if (!saved->sealed) return base::fail(std::string(k_saved_prefs_damaged));
  auto bundle = parse_prefs_bundle(saved->text);
  if (!bundle) return base::fail(std::string(k_saved_prefs_damaged));
  if (bundle->stand_in && !resolve::resolve_stand_in())
    return base::fail(std::string(k_stand_in_bundle));
  // Has to come before the backup and the writing, since its error texts say that nothing was
  // changed.
  MONTARO_TRY(auto files, decode_bundle_files(*bundle));
  // The lambda gives the try block a Result to answer with, so an exception from the file work
  // becomes an ordinary failure. Its text makes no promise that nothing was changed.
  auto backup = [&]() -> base::Result<std::filesystem::path> {
    try {
      return import_prefs_files(*folder, backups_root(state), files, state.services().clock);
    } catch (const std::exception& fault) {
      return base::fail(std::string("The import stopped: ") + fault.what());
    }
  }();
  if (!backup) return base::fail(std::move(backup).error());
  core::log_activity(
      state, "prefs",
      base::fill("Imported Resolve preferences from {} ({} files); the previous ones are backed up",
                 {bundle->device_name, std::to_string(files.size())}),
      std::nullopt, std::nullopt);
  // The backup's last path part is its id; joined to backups_root it leads to the backup again.
  return base::path_text(backup->filename().native());
}

}  // namespace montaro::prefs
