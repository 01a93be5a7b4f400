#pragma once
// The `desktop.ini` files that Windows PCs write into their marked folders, read as text. This PC
// never writes one (its folders take their look from the desktop's metadata), but a Windows
// peer's may arrive in a shared folder.

#include <string>
#include <string_view>

namespace montaro::assets::explorer {

// The section that makes a `desktop.ini` ours.
inline constexpr std::string_view k_own_section = "[Montaro]";

// The file's bytes as UTF-8: after the byte-order mark FF FE as UTF-16LE (an odd last byte
// ignored, unpaired surrogates as U+FFFD), otherwise as UTF-8 with each ill-formed part as U+FFFD.
std::string read_desktop_ini_text(std::string_view bytes);

// True when the name is `desktop.ini` in any ASCII case.
bool is_desktop_ini_name(std::string_view name);

// True when a file of that name and these bytes is Montaro's own: the name is `desktop.ini` and
// its text holds "[Montaro]" exactly.
bool is_marked_desktop_ini(std::string_view name, std::string_view bytes);

}  // namespace montaro::assets::explorer
