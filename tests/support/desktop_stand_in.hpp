#pragma once
// A desktop of the test's own for opening files in their default app: XDG folders under a
// temporary root holding one recording app, set as the default for plain text, PDFs and folders
// and for nothing else. The app writes how many arguments it got and each one, a line apiece, into
// its record, which appears whole (renamed into place) once it ran, and says what it got on its
// standard error. The system's MIME database is used; the system's apps and associations are not.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.hpp"

namespace montaro::test {

class DesktopStandIn {
 public:
  explicit DesktopStandIn(const std::filesystem::path& root) : root_(root) {
    namespace fs = std::filesystem;
    record_ = root / "launched";
    const fs::path app = root / "bin" / "record-launch";
    put_file(app, "#!/bin/sh\necho \"record-launch: $*\" >&2\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                      record_.string() + ".part'\nmv '" + record_.string() + ".part' '" +
                      record_.string() + "'\n");
    fs::permissions(app, fs::perms::owner_all);
    put_file(root / "data/applications/montaro-test-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + app.string() +
                 "\" %f\nMimeType=text/plain;application/pdf;inode/directory;\n");
    put_file(root / "config/mimeapps.list",
             "[Default Applications]\ntext/plain=montaro-test-recorder.desktop\n"
             "application/pdf=montaro-test-recorder.desktop\n"
             "inode/directory=montaro-test-recorder.desktop\n");
    fs::create_directories(root / "system");
    fs::create_directories(root / "etc");
    fs::create_symlink("/usr/share/mime", root / "system/mime");
  }

  // The variables that make a process use this desktop.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
    return {{"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_DIRS", (root_ / "system").string()},
            {"XDG_CONFIG_DIRS", (root_ / "etc").string()},
            {"XDG_CURRENT_DESKTOP", std::nullopt}};
  }

  const std::filesystem::path& record() const { return record_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path record_;
};

// This process's own desktop for as long as the fixture lives. Tests set it up before their PCs
// start: GLib reads the XDG folders only once.
struct OwnDesktop {
  OwnDesktop() : desktop(dir / "desktop") {
    for (const auto& [name, value] : desktop.environment())
      guards.push_back(std::make_unique<EnvGuard>(name, value));
  }
  TempDir dir;
  DesktopStandIn desktop;
  std::vector<std::unique_ptr<EnvGuard>> guards;
};

}  // namespace montaro::test
