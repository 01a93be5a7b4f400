#pragma once
// User texts whose original wording names Windows or one of its parts, adapted to what is true
// on this system. Kept in one place so they are easy to review beside the page's own table.

#include <string_view>

namespace montaro::core {

// "Start with Windows is off for development profiles."
inline constexpr std::string_view k_autostart_off_for_profiles =
    "Start at log-in is off for development profiles.";

// "Windows couldn't make a link at {}: {}"
inline constexpr std::string_view k_link_not_made = "This PC couldn't make a link at {}: {}";

// "Choose a folder on a drive of this PC, for example D:\Montaro."
inline constexpr std::string_view k_choose_drive_folder =
    "Choose a folder on a drive of this PC, for example /mnt/data/Montaro.";

// "{} is not a full folder path (for example D:\Footage)"
inline constexpr std::string_view k_not_full_folder_path =
    "{} is not a full folder path (for example /mnt/data/Footage)";

// "Windows did not allow Montaro to write to the destination folder."
inline constexpr std::string_view k_write_refused =
    "This PC did not allow Montaro to write to the destination folder.";

// "Windows couldn't open it with Resolve: {}"
inline constexpr std::string_view k_not_opened_with_resolve =
    "This PC couldn't open it with Resolve: {}";

// "Choose a folder on a drive of this PC, for example D:\Edits\Episode 12."
inline constexpr std::string_view k_choose_project_folder_drive =
    "Choose a folder on a drive of this PC, for example /mnt/data/Edits/Episode 12.";

// "Montaro opens only pictures, video, sound, PDFs and text files, so a shared program can't
// start by accident. Use Show in Explorer for this one."
inline constexpr std::string_view k_open_refused_kind =
    "Montaro opens only pictures, video, sound, PDFs and text files, so a shared program can't "
    "start by accident. Use Show in File Manager for this one.";

// "Windows has no app set for this type of file. Use Show in Explorer and choose one there."
inline constexpr std::string_view k_no_app_for_kind =
    "This PC has no app set for this kind of file. Use Show in File Manager instead.";

// "Windows couldn't open it (error {})." with the desktop's reason in place of an error number.
inline constexpr std::string_view k_not_opened_in_app = "This PC couldn't open it ({}).";

// "Double-click a copy in Explorer and choose Install, then restart Resolve."
inline constexpr std::string_view k_font_install_hint =
    "Double-click a copy in the file manager and choose Install, then restart Resolve.";

// "exit code: 0xc0000005", a Windows crash status: here the name of the signal that ended the
// process, for example "SIGSEGV".
inline constexpr std::string_view k_ended_by_signal = "SIG{}";

// "{} is already used by Windows or another program. Choose another key."
inline constexpr std::string_view k_key_already_used =
    "{} is already used by this PC or another program. Choose another key.";

// Said for every key when the desktop has no X display to take global keys from (a desktop
// without one has no counterpart in the original wording).
inline constexpr std::string_view k_keys_need_display =
    "Global keys need an X display, and this desktop has none. Press the button in Montaro or the "
    "dock instead.";

// Said for a key the X server keeps for itself (a console switch on Ctrl+Alt+F1 to F12, which the
// original system hands to programs).
inline constexpr std::string_view k_key_for_consoles =
    "{} can't be used here: the X server keeps Ctrl+Alt+F1–F12 for switching consoles. Choose "
    "another key.";

// "Windows couldn't open the browser (code {}). Open {} by hand." with the desktop opener's exit
// code in place of the shell's result.
inline constexpr std::string_view k_browser_not_opened =
    "This PC couldn't open the browser (code {}). Open {} by hand.";

// "Could not find your Windows profile folder."
inline constexpr std::string_view k_no_profile_folder = "Could not find your home folder.";

}  // namespace montaro::core
