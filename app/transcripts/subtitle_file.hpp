#pragma once
// Subtitle files the page made: the name the save dialog starts from, and writing the page's text
// to the chosen file without ever leaving a file there cut short.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace montaro::transcripts {

// The dialog's starting name: `name` with its last extension (if any) replaced by ".srt";
// nothing else in it changes, so ".mp4" gives ".srt".
std::string srt_file_name(std::string_view name);

// Writes `text` to `file` byte for byte (no byte order mark, line ends as given), creating it or
// replacing an existing file whole. The bytes go to a temporary file beside it first, so a failed
// save leaves an existing file as it was and no new file behind. A file this user may not write
// is refused as it would be written in place, and so is anything but a plain file or a link to
// one; an existing file's permissions carry over to the new content.
// The failure reads "Couldn't save it there: <system text> (os error N)", with the errno as code.
base::Status write_subtitle_file(const std::filesystem::path& file, std::string_view text);

}  // namespace montaro::transcripts
