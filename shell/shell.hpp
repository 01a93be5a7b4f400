#pragma once
// The window shell: the GTK/WebKit host and the loopback page host, both serving the embedded
// page and implementing core::WindowShell. A program's main picks one and calls its run function.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_reply.hpp"
#include "app/core/window_shell.hpp"

namespace montaro::shell {

// How the core answers a command: ok with the reply's JSON text, or not ok with the error's JSON
// text (usually a string) and its code's name, which the hosts send as a header beside the text.
// May be called from any thread, once.
using Reply = commands::CommandReply;

// Commands from the page that are not the shell's own, called on the shell's main thread with the
// calling window's label, the command name and the argument object's JSON text.
using CommandSink = std::function<void(const std::string& window_label, const std::string& command,
                                       const std::string& args_json, Reply reply)>;

// Runs once on the shell's main thread after `main` exists (hidden) and before anything is served.
// A failure ends the run.
using SetupCallback = std::function<base::Status(core::WindowShell&)>;

// What a `thumb` or `media` request finds: its size and a reader of any byte range of it, so the
// shell can answer ranges without holding the whole file.
struct SchemeResource {
  std::string content_type;
  std::uint64_t size = 0;
  std::function<base::Result<std::string>(std::uint64_t offset, std::uint64_t length)> read;
  std::string cache_control = {};  // empty: "no-store"
};

// Given the path after the scheme's root ("abc…" of thumb://localhost/abc…); none answers 404.
using SchemeHandler = std::function<std::optional<SchemeResource>(std::string_view path)>;

// The local file a media URL's id was registered for, byte for byte; none for any other text.
// Called on a host's I/O thread: a short lookup that never touches the disk.
using MediaLookup = std::function<std::optional<std::filesystem::path>(std::string_view id)>;

struct SchemeHandlers {
  SchemeHandler thumb;
  MediaLookup media;
  // Told once, before setup runs, where the page reaches media: the absolute base its media URLs
  // start with ("http://127.0.0.1:PORT/SECRET/media/"), the id to follow.
  std::function<void(const std::string& base)> media_base;
};

struct GtkHostOptions {
  bool single_instance = true;  // off for development profiles
  // Where the single-instance lock and socket live; the user's runtime folder when empty.
  std::filesystem::path runtime_folder;
  // Where the web view keeps the page's local storage and its cache; WebKit's default for the
  // program when empty.
  std::filesystem::path web_data_folder;
  std::vector<std::string> args;  // the program's arguments, for gtk_init
};

// What a host without a desktop answers its save dialog, given the owner window's label ("" for
// none): a path, or none as if the user cancelled.
using SaveDialogAnswer = std::function<base::Result<std::optional<std::string>>(
    const std::string& owner, const core::SaveDialog& dialog)>;

// What a host without a desktop answers its folder chooser, given the owner window's label (""
// for none): a folder, or none as if the user cancelled.
using FolderChooserAnswer =
    std::function<base::Result<std::optional<std::string>>(const std::string& owner)>;

// What a host without a desktop answers its open-file dialog, given the owner window's label (""
// for none): a file, or none as if the user cancelled.
using OpenDialogAnswer = std::function<base::Result<std::optional<std::string>>(
    const std::string& owner, const core::OpenDialog& dialog)>;

struct PageHostOptions {
  // MONTARO_PAGE_PORT when empty; 0 picks a free port.
  std::optional<std::uint16_t> port;
  // Where the one "Montaro page: …" line goes; standard output when empty.
  std::function<void(const std::string& line)> announce;
  // Empty: the save dialog fails, as there is nobody to ask.
  SaveDialogAnswer save_dialog;
  // Empty: the folder chooser fails the same way.
  FolderChooserAnswer folder_chooser;
  // Empty: the open-file dialog fails the same way.
  OpenDialogAnswer open_dialog;
};

// Scripted folder, save and open answers for test runs of the page host. The program takes them
// only from its options "--test-folder-answers FILE", "--test-save-answers FILE" and
// "--test-file-answers FILE", and only together with --headless and a development profile, so a
// shipped run never answers its dialogs from a file.
inline constexpr std::string_view k_folder_answers_option = "--test-folder-answers";
inline constexpr std::string_view k_save_answers_option = "--test-save-answers";
inline constexpr std::string_view k_file_answers_option = "--test-file-answers";
// The same holds for the speech-model host a test run downloads from (a small JSON file).
inline constexpr std::string_view k_model_host_option = "--test-model-host";
// And for the CA and the release key of a test run's update host.
inline constexpr std::string_view k_update_host_option = "--test-update-host";
// And for the CA a test run's stand-in service and its relay present certificates of.
inline constexpr std::string_view k_test_ca_option = "--test-ca";

// The file named after `option` in `args`, when the run may use it; otherwise none, with the
// reason on `refused` when the option was given but is not honoured.
std::optional<std::filesystem::path> test_answers_file(const std::vector<std::string>& args,
                                                       std::string_view option, bool headless,
                                                       bool profile,
                                                       std::string* refused = nullptr);

// Answers the n-th question with the n-th line of `file`, read afresh each time so a test can
// add answers as it goes: an absolute path is the chosen folder, an empty line a cancel. A line
// that is not an absolute path, or no line left, fails the question.
FolderChooserAnswer folder_answers_from(std::filesystem::path file);

// The same for the save dialog: an absolute file path is where to save, an empty line a cancel;
// a line that is not an absolute path, a folder, or no line left fails the question.
SaveDialogAnswer save_answers_from(std::filesystem::path file);

// The same for the open-file dialog: an absolute file path is the chosen file (neither its kind
// nor its existence is checked, as with the real dialog), an empty line a cancel; a line that is
// not an absolute path, a folder, or no line left fails the question.
OpenDialogAnswer file_answers_from(std::filesystem::path file);

// Each returns the exit code the run ended with (WindowShell::exit), or 1 after writing why the
// shell could not run to standard error.
int run_gtk_host(const GtkHostOptions& options, core::ShellHandlers handlers,
                 SchemeHandlers schemes, CommandSink commands, SetupCallback setup);
int run_page_host(const PageHostOptions& options, core::ShellHandlers handlers,
                  SchemeHandlers schemes, CommandSink commands, SetupCallback setup);

// True when a display is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool display_available();

}  // namespace montaro::shell
