#pragma once
// The four kinds the program sorts files into, by the lower-cased extension of the file name.

#include <string_view>

namespace montaro::shares {

enum class MediaKind {
  video,
  image,
  audio,
  other,  // any other extension, no extension, or no file name
};

// Reads only the text: "/" and "\" both end a folder name, a name's leading "." starts no
// extension (".mp4" has none).
MediaKind media_kind(std::string_view path);

// Whether the page may have the file opened in this PC's program for it: pictures, video and
// sound, and PDF and text files (pdf, txt, srt, vtt, csv); never a program, a script or a file
// without an extension. The same reading of the name as media_kind.
bool may_open(std::string_view path);

// "video", "image", "audio" or "other".
std::string_view media_kind_text(MediaKind kind);

}  // namespace montaro::shares
