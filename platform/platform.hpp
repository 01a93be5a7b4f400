#pragma once
// This PC's platform services, one small interface each; the implementation for this system lives
// in platform/linux/.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace montaro::platform {

namespace fs = std::filesystem;

// --- known folders -------------------------------------------------------------------------------

// The per-user application data folder (the roaming one on other systems): $XDG_DATA_HOME, else
// ~/.local/share.
base::Result<fs::path> app_data_folder();
// Where per-user configuration lives, outside any data folder: $XDG_CONFIG_HOME, else ~/.config.
base::Result<fs::path> config_folder();
// The user's home folder: $HOME, else the password database.
base::Result<fs::path> profile_folder();
// The folder for temporary files: $TMPDIR, else /tmp.
fs::path temp_folder();
// The running program's file (/proc/self/exe); none when the system can't tell.
std::optional<fs::path> running_program();

// --- this PC's name ------------------------------------------------------------------------------

// COMPUTERNAME when set (exactly, even empty) and valid UTF-8, else the host name when there is
// one, else none.
std::optional<std::string> computer_name();

// --- system random source ------------------------------------------------------------------------

// Fills the buffer from the kernel's random source; never fails short of a broken system.
void fill_random(std::span<std::uint8_t> out);
// `bytes` random bytes as lower-case hex digits.
std::string random_hex(std::size_t bytes);

// --- text ------------------------------------------------------------------------------------

}  // namespace montaro::platform

namespace montaro::platform {

// --- start at log-in
// ------------------------------------------------------------------------------

// The registration is an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/app.montaro.desktop.desktop) that runs this program with the given
// arguments.
class Autostart {
 public:
  // `entry_dir` is the autostart folder; `program` the executable the entry starts.
  Autostart(fs::path entry_dir, fs::path program, std::vector<std::string> args);
  // The per-user autostart folder and the running program (/proc/self/exe).
  static base::Result<Autostart> for_this_user(std::vector<std::string> args);

  base::Status enable() const;
  base::Status disable() const;
  base::Result<bool> is_enabled() const;
  const fs::path& entry_path() const { return entry_; }

 private:
  fs::path entry_;
  fs::path program_;
  std::vector<std::string> args_;
};

// One argument quoted for a desktop entry's Exec line.
std::string desktop_exec_quote(std::string_view arg);

}  // namespace montaro::platform
