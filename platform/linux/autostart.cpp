/*
 * Controls whether the program starts with the desktop session through a single desktop entry
 * file. The file's presence is the whole state: enabling writes it, disabling removes it and the
 * query looks for it, so there is no separate setting to keep in step. The program path and its
 * arguments each go through the quoting function on their way into the Exec line.
 */
#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/try.hpp"
#include "platform/platform.hpp"

namespace montaro::platform {

// Only works out the entry's path; the disk is untouched until a method is called.
Autostart::Autostart(fs::path entry_dir, fs::path program, std::vector<std::string> args)
    : entry_(std::move(entry_dir) / "app.montaro.desktop.desktop"),
      program_(std::move(program)),
      args_(std::move(args)) {}

base::Result<Autostart> Autostart::for_this_user(std::vector<std::string> args) {
  MONTARO_TRY(auto config, config_folder());
  auto exe = running_program();
  if (!exe) return base::fail("can't find this program's path");
  return Autostart(config / "autostart", std::move(*exe), std::move(args));
}

// An empty argument must become `""`, or it would vanish from the command line. `50%` comes out as
// `"50%%"`.
std::string desktop_exec_quote(std::string_view arg) {
  // Exec values are quoted when they hold anything special; inside quotes " ` $ \ are escaped,
  // and a literal % is doubled because it starts field codes.
  bool plain =
      !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos;
  std::string out;
  if (plain) return std::string(arg);
  out += '"';
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

base::Status Autostart::enable() const {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(entry_.parent_path(), ec);
  if (ec)
    return base::fail(base::Error("can't create the autostart folder").caused_by(ec.message()));
  std::string exec = desktop_exec_quote(program_.string());
  // Quoting each argument by itself keeps inner spaces from splitting it: `/opt/my app` with
  // `--quiet` gives `"/opt/my app" --quiet`.
  for (const auto& a : args_) exec += " " + desktop_exec_quote(a);
  std::string text = "[Desktop Entry]\nType=Application\nName=Montaro\nExec=" + exec +
                     "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
  // Written beside and renamed, so a half-written entry never starts anything.
  fs::path tmp = entry_;
  // Appended to the full name, so the temporary file doesn't end in `.desktop` and isn't taken for
  // an entry.
  tmp += ".tmp";
  const std::span data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = base::write_file_atomically(entry_, tmp, data, {.mode = 0666, .sync = false});
  if (written) return {};
  // Only a failed rename passes the system's reason on; the earlier steps give the plain sentence.
  if (written.error().step != base::AtomicWriteError::Step::rename) {
    return base::fail("can't write the autostart entry");
  }
  return base::fail(base::Error("can't write the autostart entry")
                        .caused_by(std::generic_category().message(written.error().err)));
}

base::Status Autostart::disable() const {
  std::error_code ec;
  // Removing a file that isn't there sets no error, so disabling twice succeeds.
  fs::remove(entry_, ec);
  if (ec)
    return base::fail(base::Error("can't remove the autostart entry").caused_by(ec.message()));
  return {};
}

base::Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  bool present = fs::is_regular_file(entry_, ec);
  // A missing file can set the error code too, but that simply means "off". Other errors leave the
  // answer unknown and are passed on.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::fail(base::Error("can't read the autostart entry").caused_by(ec.message()));
  }
  return present;
}

}  // namespace montaro::platform
