/*
 * Finds the preferences folder, reads the version recorded there, and replaces or removes files
 * named in a fixed table. A replacement goes to a temporary file beside the target, is read back
 * and hashed, and takes the target's name only when the digests agree, so a write that fails
 * before then leaves the old file whole. Files replaced before a failure stay replaced.
 */
#include "app/prefs/prefs_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/prefs/file_io.hpp"
#include "app/prefs/write_fault.hpp"
#include "base/error_domain.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::prefs {

namespace fs = std::filesystem;

namespace {

constexpr PrefsFileEntry k_files[] = {
    {"keyboard.preset.xml", "Keyboard shortcuts"},
    {"UI.preset", "Window layout"},
    {"config.user.xml", "User preferences"},
    {"config.user.presets.xml", "User preference presets"},
    {"usersmartfolder.xml", "Smart bins"},
    {"usersmartfilter.xml", "Smart filters"},
};

// Kept per thread, so a fault changes only the writes made on the thread that set it.
thread_local ReadBackFault t_read_back_fault;

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset. The value is copied because getenv's pointer may not outlive a
  // later change of the environment.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The file as UTF-8 text, or none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !base::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

base::Failure<base::Error> could_not_write(std::string_view name, std::string_view why) {
  return base::fail("Could not write " + std::string(name) + ": " + std::string(why));
}

// Steps 2 to 4 for one file; the temporary file is the caller's to remove on failure.
base::Status write_one(const fs::path& folder, const PrefsFile& file, const fs::path& temp) {
  const auto& [name, contents] = file;
  if (const int err = write_synced_file(temp, contents, false); err != 0) {
    return could_not_write(name, base::os_error_text(err));
  }
  auto read_back = read_whole_file(temp);
  if (!read_back) return could_not_write(name, base::os_error_text(read_back.error()));
  // The hook may alter the bytes before they are hashed, which lets a bad read be simulated.
  if (t_read_back_fault) t_read_back_fault(name, *read_back);
  if (sha256_hex(*read_back) != sha256_hex(contents)) {
    return could_not_write(name, "the written file did not pass the SHA-256 check");
  }
  // Both names are in one folder, so the rename replaces an old file in one step and no reader
  // sees half a file.
  if (::rename(temp.c_str(), (folder / name).c_str()) != 0) {
    // Saved at once, since building the message could overwrite errno.
    const int err = errno;
    return could_not_write(name, base::os_error_text(err));
  }
  return {};
}

}  // namespace

std::span<const PrefsFileEntry> prefs_file_list() { return k_files; }

bool is_prefs_file(std::string_view name) {
  for (const auto& entry : k_files) {
    if (entry.name == name) return true;
  }
  return false;
}

std::optional<fs::path> prefs_folder() {
  if (auto chosen = non_empty_env("MONTARO_RESOLVE_PREFS")) return fs::path(*chosen);
  // Resolve for Linux's per-user preferences folder. The place is not confirmed on an installed
  // copy of Resolve yet.
  auto home = non_empty_env("HOME");
  // A relative HOME would make the result depend on the working directory, so it counts as none.
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home) / ".local" / "share" / "DaVinciResolve" / "Preferences";
}

std::string resolve_prefs_version(const fs::path& folder) {
  if (auto config = read_text(folder / "config.user.xml")) {
    constexpr std::string_view k_marker = "DbAppVer=\"";
    // A marker found here settles the answer, even with an empty value: DbAppVer="" returns "" and
    // .version isn't read. Without a closing quote the value runs to the end of the text.
    if (const auto at = config->find(k_marker); at != std::string::npos) {
      const auto start = at + k_marker.size();
      const auto end = config->find('"', start);
      return config->substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  if (auto version = read_text(folder / ".version")) {
    constexpr std::string_view k_marker = "Resolve.Version=";
    std::string_view rest = *version;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // Trimming also drops the carriage return of a CRLF line: "Resolve.Version= 18.6.6 \r" gives
      // "18.6.6".
      if (line.starts_with(k_marker))
        return std::string(base::trim_white_space(line.substr(k_marker.size())));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return {};
}

// Qualified, because the plain name would find this function again and recurse.
std::string sha256_hex(std::string_view bytes) { return engine::blobs::sha256_hex(bytes); }

base::Status write_prefs_file(const fs::path& folder, const std::vector<PrefsFile>& files) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::fail(base::os_error_text(ec.value()));
  base::Status outcome;
  bool renamed = false;
  for (const PrefsFile& file : files) {
    const fs::path temp = folder / (file.first + ".montaro-partial");
    outcome = write_one(folder, file, temp);
    if (!outcome) {
      ::unlink(temp.c_str());  // a folder or a vanished file there is left as it is
      break;
    }
    // Stays set when a later file fails: if the second of three is refused, the first one's rename
    // still gets synced.
    renamed = true;
  }
  // The renames survive a crash only once the folder's entries are on the disk.
  if (renamed) sync_folder(folder);
  return outcome;
}

base::Status remove_prefs_files(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Names are joined to the folder below, so this check also keeps "../notes.txt" from reaching
    // a file outside it.
    if (!is_prefs_file(name)) continue;
    if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      return base::fail("Could not remove " + name + ": " + base::os_error_text(err));
    }
  }
  return {};
}

void set_read_back_fault(ReadBackFault fault) { t_read_back_fault = std::move(fault); }

}  // namespace montaro::prefs
